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
      const ServiceRequest request = BuildRequest(catalogue[n - 1], address.input);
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

TEST(RequestBuilding, TrimTakesOnlyWholeIdeographicSpaces) {
  // U+3000 is E3 80 80; a character that merely shares its last bytes stays.
  EXPECT_EQ(TrimInput("\u3000\u3000x\u3000"), "x");
  EXPECT_EQ(TrimInput("\u4E00\u3000"), "\u4E00");
  EXPECT_EQ(TrimInput("x\x80\x80"), "x\x80\x80");
  EXPECT_EQ(TrimInput(" \u3000\t"), "");
}

}  // namespace
}  // namespace brevimo
