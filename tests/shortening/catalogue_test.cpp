#include "shortening/catalogue.h"

#include <gtest/gtest.h>

#include "net/codepage.h"

namespace brevimo {
namespace {

Settings TestSettings() {
  Settings settings = BuiltInSettings();
  for (int n = 1; n <= kServiceCount; ++n) {
    settings.hosts[n - 1] = "s" + std::to_string(n) + ".example.net:8" + std::to_string(n);
  }
  settings.requestedDomain = "d.example.com";
  return settings;
}

TEST(Catalogue, TwelveEntriesInOrderWithTheirMethodKindAndPrefix) {
  const Catalogue catalogue = BuildCatalogue(TestSettings());
  ASSERT_EQ(catalogue.size(), 12u);
  using K = ExtractionKind;
  using M = HttpMethod;
  const struct {
    M method;
    K kind;
    const char* prefix;
  } expected[12] = {
      {M::Post, K::Pattern, ""},
      {M::Get, K::WholeAnswer, "http://"},
      {M::Post, K::Pattern, "http://s3.example.net:83/"},
      {M::Get, K::Pattern, ""},
      {M::Post, K::Markers, "http://s5.example.net:85/"},
      {M::Get, K::Markers, ""},
      {M::Post, K::WholeAnswer, ""},
      {M::Post, K::Markers, ""},
      {M::Post, K::Markers, ""},
      {M::Post, K::Markers, ""},
      {M::Get, K::Markers, ""},
      {M::Get, K::Markers, ""},
  };
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("service " + std::to_string(i + 1));
    const ServiceEntry& e = catalogue[i];
    EXPECT_EQ(e.number, i + 1);
    EXPECT_EQ(e.host, "s" + std::to_string(i + 1) + ".example.net:8" + std::to_string(i + 1));
    EXPECT_EQ(e.method, expected[i].method);
    EXPECT_EQ(e.extraction, expected[i].kind);
    EXPECT_EQ(e.outputPrefix, expected[i].prefix);
    EXPECT_EQ(e.convertFromUtf8, i == 8);
  }
  EXPECT_EQ(catalogue[1].requestedDomain, "d.example.com");
}

// The literals are compared byte for byte against the services' answers; their lengths catch a
// lost or doubled character.
TEST(Catalogue, LiteralsHaveTheirExactLengths) {
  const Catalogue c = BuildCatalogue(TestSettings());
  const std::string host3 = c[2].host;
  const std::string host5 = c[4].host;
  EXPECT_EQ(c[0].pattern.size(), 48u);
  EXPECT_EQ(c[2].pattern, std::string("value=\"http://") + host3 + "/(.*?)\"");
  EXPECT_EQ(c[2].pattern.size(), 14u + host3.size() + 7u);
  EXPECT_EQ(c[3].pattern.size(), 36u);
  EXPECT_EQ(c[4].leftMarker, "{\"tinyurl\":\"http:\\/\\/" + host5 + "\\/");
  EXPECT_EQ(c[4].leftMarker.size(), 21u + host5.size() + 2u);
  EXPECT_EQ(c[4].rightMarker.size(), 10u);
  EXPECT_EQ(c[5].leftMarker.size(), 81u);
  EXPECT_EQ(c[5].rightMarker.size(), 18u);
  EXPECT_EQ(c[7].leftMarker.size(), 51u);
  EXPECT_EQ(c[7].leftMarker.front(), 'i');
  EXPECT_EQ(c[7].rightMarker.size(), 74u);
  EXPECT_EQ(c[8].leftMarker.size(), 47u);
  EXPECT_EQ(c[8].rightMarker.size(), 43u);
  EXPECT_EQ(c[9].leftMarker.size(), 40u);
  EXPECT_EQ(c[9].rightMarker.size(), 23u);
  EXPECT_EQ(c[10].leftMarker.size(), 23u);
  EXPECT_EQ(c[10].rightMarker.size(), 39u);
  EXPECT_EQ(c[11].leftMarker.size(), 142u);
  EXPECT_EQ(c[11].rightMarker.size(), 22u);
  EXPECT_EQ(c[0].pattern, "<b>Short url</b>: <a id=\"statlink\" href=\"(.*?)\">");
  EXPECT_EQ(c[10].rightMarker, "</b><div id=\"success\"></div><br><small>");
}

TEST(Catalogue, Service9RightMarkerIsCodePage936) {
  const Catalogue c = BuildCatalogue(BuiltInSettings());
  EXPECT_EQ(Cp936ToUtf8(c[8].rightMarker), "\" title=\"需要查询点击评论次数及详情的短网址");
  EXPECT_EQ(Utf8ToCp936("\" title=\"需要查询点击评论次数及详情的短网址"), c[8].rightMarker);
}

}  // namespace
}  // namespace brevimo
