#include <gtest/gtest.h>

#include "shortening/catalogue.h"
#include "shortening/input_encoding.h"
#include "text/codepage.h"

namespace brevimo {
namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// The request templates written out: {H} host, {D} requested domain, {S} the encoded scheme
// (dropped when the input has one), {I} the encoded input.
struct Template {
  const char* url;
  const char* body;  // nullptr: GET
};
constexpr Template kTemplates[12] = {
    {"http://{H}", "url={S}{I}&keyword=&add-button=Shorten+Url"},
    {"http://{H}/addplain?cloak=0&url={I}&d={D}", nullptr},
    {"http://{H}/", "url={S}{I}"},
    {"http://{H}/?url={S}{I}&keyword=&title=", nullptr},
    {"http://{H}/create.php", "url={I}&alias=&access_type=web"},
    {"http://{H}/?url={I}", nullptr},
    {"http://{H}/short/", "url={S}{I}"},
    {"http://{H}/create.php", "url={I}&shorturl=&opt=0"},
    {"http://{H}/shorturl.php", "url={S}{I}&d=1"},
    {"http://{H}/api/shorten", "input_url={I}"},
    {"http://{H}/create.php?source=indexpage&url={I}&submit=Make+TinyURL%21&alias=", nullptr},
    {"http://{H}/index.php?url={I}&alias=&x=58&y=35", nullptr},
};

struct AddressCase {
  const char* name;
  std::string input;  // UTF-8
  std::string encoded;
  bool hasScheme;
};

std::vector<AddressCase> AddressCases() {
  return {
      {"plain", "example.com/a/b.html:8", "example.com/a/b.html:8", false},
      {"form characters and spaces", "example.com/a?b=1&c=2 #x+y%z",
       "example.com/a%3Fb%3D1%26c%3D2%20%23x%2By%25z", false},
      {"chinese", "中文.cn/路径", "%E4%B8%AD%E6%96%87.cn/%E8%B7%AF%E5%BE%84", false},
      // Characters that code page 936 lacks reach the service as typed.
      {"outside code page 936", "straße.de/😀/한", "stra%C3%9Fe.de/%F0%9F%98%80/%ED%95%9C", false},
      {"http scheme", "http://example.com/x", "http://example.com/x", true},
      {"https scheme in capitals", "HTTPS://Example.com/x", "HTTPS://Example.com/x", true},
      {"empty", "", "", false},
      {"surrounding white space", " \t\r\n\u3000 example.com\u3000\t \r\n", "example.com", false},
      {"scheme after white space", "  HtTp://a.b  ", "HtTp://a.b", true},
      {"not quite a scheme", "http:/a.b", "http:/a.b", false},
      {"inner spaces stay", "a b\u3000c", "a%20b%E3%80%80c", false},
  };
}

TEST(RequestBuilding, EveryServiceAgainstTheAddressesThatMatter) {
  Settings settings = BuiltInSettings();
  for (int n = 1; n <= 12; ++n) settings.hosts[n - 1] = "h" + std::to_string(n) + ".test";
  settings.requestedDomain = "d.test";
  const Catalogue catalogue = BuildCatalogue(settings);

  for (const AddressCase& address : AddressCases()) {
    for (int n = 1; n <= 12; ++n) {
      SCOPED_TRACE(std::string(address.name) + ", service " + std::to_string(n));
      const Template& t = kTemplates[n - 1];
      const auto fill = [&](std::string text) {
        text = ReplaceAll(text, "{H}", "h" + std::to_string(n) + ".test");
        text = ReplaceAll(text, "{D}", "d.test");
        text = ReplaceAll(text, "{S}", address.hasScheme ? "" : "http%3A%2F%2F");
        return ReplaceAll(text, "{I}", address.encoded);
      };
      const ServiceRequest request = BuildRequest(catalogue[n - 1], address.input).value();
      EXPECT_EQ(request.url, fill(t.url));
      EXPECT_EQ(request.body, t.body != nullptr ? fill(t.body) : "");
    }
  }
}

TEST(RequestBuilding, FormEncodingKeepsOnlyTheSafeCharacters) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const std::string encoded = FormEncode(all);
  std::string kept;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      ASSERT_LE(i + 2, encoded.size());
      for (char hex : encoded.substr(i + 1, 2)) {
        EXPECT_TRUE((hex >= '0' && hex <= '9') || (hex >= 'A' && hex <= 'F')) << encoded;
      }
      i += 2;
    } else {
      kept += encoded[i];
    }
  }
  EXPECT_EQ(kept, "!$'()*,-./0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
  EXPECT_EQ(FormEncode("\xFF\x01"), "%FF%01");
}

// {uri}: the address as a valid URI, the way a browser sends it. One table for both platforms:
// the hosts' IDNA forms come from libidn2 on Linux and from IdnToAscii on Windows.
TEST(RequestBuilding, TheUriFormIsAValidUri) {
  struct Case {
    const char* name;
    std::string address, uri;
  };
  const std::vector<Case> cases = {
      {"ASCII", "example.com/a?b=1&c=2#x", "http://example.com/a?b=1&c=2#x"},
      {"host lowered, path kept", "Example.COM/Path", "http://example.com/Path"},
      {"Chinese host", "例子.example", "http://xn--fsqu00a.example"},
      {"Chinese path and a space", "例子.example/路径 a",
       "http://xn--fsqu00a.example/%E8%B7%AF%E5%BE%84%20a"},
      {"Chinese query", "例子.example?q=短 网址",
       "http://xn--fsqu00a.example?q=%E7%9F%AD%20%E7%BD%91%E5%9D%80"},
      {"spaces", "example.com/a b?q=short links", "http://example.com/a%20b?q=short%20links"},
      {"escapes kept as typed", "example.com/%e4%BE%8B%20?x=%2F&y=100%",
       "http://example.com/%e4%BE%8B%20?x=%2F&y=100%"},
      {"ideographic full stop in the host", "例子。example/x", "http://xn--fsqu00a.example/x"},
      {"http scheme", "http://例子.example/", "http://xn--fsqu00a.example/"},
      {"https scheme in capitals", "HTTPS://例子.Example/X", "https://xn--fsqu00a.example/X"},
      {"http scheme in mixed case", "hTtP://Example.com", "http://example.com"},
      {"IPv6 literal", "[2001:DB8::1]:8080/路", "http://[2001:DB8::1]:8080/%E8%B7%AF"},
      {"IPv6 literal without port", "https://[::1]/", "https://[::1]/"},
      {"IPv4 and port", "127.0.0.1:8080/a", "http://127.0.0.1:8080/a"},
      {"port", "例子.example:8080/x", "http://xn--fsqu00a.example:8080/x"},
      {"user info", "用户:密 码@例子.example/",
       "http://%E7%94%A8%E6%88%B7:%E5%AF%86%20%E7%A0%81@xn--fsqu00a.example/"},
      {"user info holding '@'", "a@b:c@例子.example:81", "http://a@b:c@xn--fsqu00a.example:81"},
      {"'@' in the path only", "例子.example/@x", "http://xn--fsqu00a.example/@x"},
      {"empty", "", "http://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto uri = UriForm(c.address);
    ASSERT_TRUE(uri.has_value()) << uri.error();
    EXPECT_EQ(*uri, c.uri);
  }

  const std::vector<std::string> refused = {
      "中华人民共和国国务院办公厅关于印发国家中长期科学和技术发展规划纲要的通知.example/x",
      "例 子.example",        // a space in the host
      "例子..example/a",      // an empty label
      "u@-例子.example:80/",  // a hyphen first in a label
      "https://ab--例子.example",
  };
  for (const std::string& address : refused) {
    SCOPED_TRACE(address);
    const auto uri = UriForm(address);
    ASSERT_FALSE(uri.has_value()) << *uri;
    EXPECT_EQ(uri.error(), "host not valid IDNA");
  }
}

// PrepareInput works the URI form out once, trimmed and form-encoded like {url}'s text.
TEST(RequestBuilding, PreparedInputHoldsTheFormEncodedUriForm) {
  const PreparedInput prepared = PrepareInput("\u3000 例子.example/路径 a?b=1&c=%41 ");
  ASSERT_TRUE(prepared.uri.has_value()) << prepared.uri.error();
  EXPECT_EQ(*prepared.uri,
            "http://xn--fsqu00a.example/%25E8%25B7%25AF%25E5%25BE%2584%2520a%3Fb%3D1%26c%3D%2541");
  const PreparedInput refused = PrepareInput(" 例 子.example ");
  ASSERT_FALSE(refused.uri.has_value());
  EXPECT_EQ(refused.uri.error(), "host not valid IDNA");
}

TEST(RequestBuilding, TrimTakesOnlyWholeIdeographicSpaces) {
  // U+3000 is E3 80 80; a character that merely shares its last bytes stays.
  EXPECT_EQ(TrimInput("\u3000\u3000x\u3000"), "x");
  EXPECT_EQ(TrimInput("\u4E00\u3000"), "\u4E00");
  EXPECT_EQ(TrimInput("x\x80\x80"), "x\x80\x80");
  EXPECT_EQ(TrimInput(" \u3000\t"), "");
}

}  // namespace
}  // namespace brevimo
