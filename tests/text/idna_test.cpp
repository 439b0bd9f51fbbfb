#include "text/idna.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevimo {
namespace {

// One table for both platforms: libidn2 on Linux, IdnToAscii on Windows (and under Wine).
TEST(Idna, HostsTakeTheirAsciiForm) {
  struct Case {
    std::string host, ascii;
  };
  const std::vector<Case> cases = {
      {"例子.example", "xn--fsqu00a.example"},
      {"中文.例子.example", "xn--fiq228c.xn--fsqu00a.example"},
      {"例子.EXAMPLE", "xn--fsqu00a.example"},                 // case folded
      {"ＷＷＷ.例子.example", "www.xn--fsqu00a.example"},      // full-width letters
      {"例子\u3002example", "xn--fsqu00a.example"},            // the ideographic full stop
      {"Bücher.example", "xn--bcher-kva.example"},             // Latin with a mark
      {"b\u0075\u0308cher.example", "xn--bcher-kva.example"},  // the mark apart, composed
      {"例子.example.", "xn--fsqu00a.example."},               // the root's dot
      {std::string(20, 'x') + ".例子", std::string(20, 'x') + ".xn--fsqu00a"},
      // ASCII alone is only lowered: no library is asked.
      {"Example.COM", "example.com"},
      {"my_host.example", "my_host.example"},
      {"xn--zz.example", "xn--zz.example"},
      {"127.0.0.1", "127.0.0.1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const auto ascii = HostToAscii(c.host);
    ASSERT_TRUE(ascii.has_value()) << ascii.error();
    EXPECT_EQ(*ascii, c.ascii);
  }
}

TEST(Idna, HostsThatAreNoHostNamesAreRefused) {
  const std::vector<std::string> refused = {
      // a label longer than 63 characters in its ASCII form
      "中华人民共和国国务院办公厅关于印发国家中长期科学和技术发展规划纲要的通知.example",
      "例子..example",  // an empty label
      ".例子.example",
      "例 子.example",  // a space
      "例_子.example",  // ASCII outside letters, digits and '-'
      "例子!.example",
      "my_host.例子.example",
      "-例子.example",  // a hyphen at either end of a label
      "例子-.example",
      "-a.例子.example",
      "ab--例子.example",  // "--" in the third and fourth places
      "\xE4\xBE.example",  // not UTF-8: a truncated 例
  };
  for (const std::string& host : refused) {
    SCOPED_TRACE(host);
    const auto ascii = HostToAscii(host);
    EXPECT_FALSE(ascii.has_value()) << *ascii;
  }
}

// Where the platforms' libraries follow different editions of IDNA (text/idna.h).
TEST(Idna, DeviationCharactersAndSymbolsFollowThePlatformsEdition) {
  const auto sharp = HostToAscii("faß.example");
  const auto snowman = HostToAscii("\u2603.example");
#ifdef _WIN32
  EXPECT_EQ(sharp.value_or("refused"), "fass.example");  // IDNA2003's mapping
  EXPECT_EQ(snowman.value_or("refused"), "xn--n3h.example");
#else
  EXPECT_EQ(sharp.value_or("refused"), "xn--fa-hia.example");  // non-transitional
  EXPECT_FALSE(snowman.has_value());                           // IDNA2008 has no symbols
#endif
}

}  // namespace
}  // namespace brevimo
