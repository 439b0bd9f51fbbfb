#include "text/marker_extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace brevimo {
namespace {

using Items = std::vector<std::string>;

// One call with every parameter spelled out; the fields hold the routine's defaults.
struct Call {
  const char* name;
  std::string text;
  std::string left;
  std::string right;
  Items expected;
  bool caseSensitive = false;
  int maxLength = 0;
  std::string prefix = {};
  std::string suffix = {};
  bool includeLeft = false;
  bool includeRight = false;
  int startPosition = 0;
};

TEST(ExtractBetweenMarkers, Table) {
  const std::vector<Call> calls = {
      {.name = "no left marker", .text = "abc", .left = "<b>", .right = "</b>", .expected = {}},
      {.name = "right marker only before the left one",
       .text = "</b> <b>a",
       .left = "<b>",
       .right = "</b>",
       .expected = {}},
      {.name = "two items",
       .text = "<b>a</b> <b>b</b>",
       .left = "<b>",
       .right = "</b>",
       .expected = {"a", "b"}},
      {.name = "quote as both markers",
       .text = "x\"a\"b\"c",
       .left = "\"",
       .right = "\"",
       .expected = {"a", "b"}},
      {.name = "empty item ends the collection",
       .text = "<b></b><b>x</b>",
       .left = "<b>",
       .right = "</b>",
       .expected = {}},
      {.name = "item of spaces only ends the collection",
       .text = "<b>a</b><b> \xA1\xA1 </b><b>c</b>",
       .left = "<b>",
       .right = "</b>",
       .expected = {"a"}},
      {.name = "spaces trimmed, CR LF kept",
       .text = "[ \xA1\xA1"
               "a b \xA1\xA1 ][\r\nc\r\n]",
       .left = "[",
       .right = "]",
       .expected = {"a b", "\r\nc\r\n"}},
      {.name = "maxLength 3 stops at the overlong item",
       .text = "<i>abc</i><i>abcd</i><i>x</i>",
       .left = "<i>",
       .right = "</i>",
       .expected = {"abc"},
       .maxLength = 3},
      {.name = "maxLength counts the trimmed text",
       .text = "<i>  abc  </i>",
       .left = "<i>",
       .right = "</i>",
       .expected = {"abc"},
       .maxLength = 3},
      {.name = "negative maxLength accepts nothing",
       .text = "<i>a</i>",
       .left = "<i>",
       .right = "</i>",
       .expected = {},
       .maxLength = -1},
      {.name = "markers ignore case by default",
       .text = "<textarea>http://s.example/x</textarea>",
       .left = "<TEXTAREA>",
       .right = "</TEXTAREA>",
       .expected = {"http://s.example/x"}},
      {.name = "case-sensitive markers",
       .text = "<textarea>x</textarea>",
       .left = "<TEXTAREA>",
       .right = "</TEXTAREA>",
       .expected = {},
       .caseSensitive = true},
      {.name = "included markers are the parameters' texts",
       .text = "<textarea>x</textarea>",
       .left = "<TEXTAREA>",
       .right = "</TEXTAREA>",
       .expected = {"<TEXTAREA>x</TEXTAREA>"},
       .includeLeft = true,
       .includeRight = true},
      {.name = "prefix, suffix and both markers",
       .text = "LaR",
       .left = "L",
       .right = "R",
       .expected = {"L[a]R"},
       .prefix = "[",
       .suffix = "]",
       .includeLeft = true,
       .includeRight = true},
      {.name = "marker in a trail byte is not recognised",
       .text = "\x81<b>x</b><b>y</b>",
       .left = "<b>",
       .right = "</b>",
       .expected = {"y"}},
      {.name = "double-byte item and marker",
       .text = "\xA1\xBE\xD6\xD0\xCE\xC4\xA1\xBF",
       .left = "\xA1\xBE",
       .right = "\xA1\xBF",
       .expected = {"\xD6\xD0\xCE\xC4"}},
      {.name = "startPosition skips the first pair",
       .text = "<b>a</b><b>c</b>",
       .left = "<b>",
       .right = "</b>",
       .expected = {"c"},
       .startPosition = 2},
      {.name = "startPosition 0 searches from the first byte",
       .text = "<b>a</b>",
       .left = "<b>",
       .right = "</b>",
       .expected = {"a"},
       .startPosition = 0},
      {.name = "negative startPosition searches from the first byte",
       .text = "<b>a</b>",
       .left = "<b>",
       .right = "</b>",
       .expected = {"a"},
       .startPosition = -5},
      {.name = "startPosition past the end",
       .text = "<b>a</b>",
       .left = "<b>",
       .right = "</b>",
       .expected = {},
       .startPosition = 9},
      {.name = "empty left marker", .text = "a</b>", .left = "", .right = "</b>", .expected = {}},
      {.name = "empty right marker", .text = "<b>a", .left = "<b>", .right = "", .expected = {}},
  };
  for (const auto& c : calls) {
    Items results = {"left over"};
    const int count =
        ExtractBetweenMarkers(c.text, c.left, c.right, results, c.caseSensitive, c.maxLength,
                              c.prefix, c.suffix, c.includeLeft, c.includeRight, c.startPosition);
    EXPECT_EQ(results, c.expected) << c.name;
    EXPECT_EQ(count, static_cast<int>(c.expected.size())) << c.name;
  }
}

// In UTF-8 a marker right after a character of three bytes is found, where the double-byte rule
// would take its first byte for a trail byte; the spaces trimmed are U+0020 and U+3000.
TEST(ExtractBetweenMarkersUtf8, CountsCharactersAsUtf8Does) {
  const struct {
    const char* name;
    std::string text;
    std::string left, right;
    Items utf8;
    Items cp936;  // the same bytes under the double-byte rule
  } cases[] = {
      {"a marker after a three-byte character", "短<i>a</i>", "<i>", "</i>", {"a"}, {}},
      {"full-width spaces trimmed", "<i>\u3000 短😀 \u3000</i>", "<i>", "</i>", {"短😀"}, {}},
      {"markers of UTF-8 characters",
       "「链接」http://s/😀短「结束」",
       "「链接」",
       "「结束」",
       {"http://s/😀短"},
       {}},
      {"ASCII letters ignore case", "<I>x</I>", "<i>", "</i>", {"x"}, {"x"}},
      {"an item of spaces ends the collection",
       "<i>\u3000</i><i>b</i>",
       "<i>",
       "</i>",
       {},
       {"\u3000</i><i>b"}},
  };
  for (const auto& c : cases) {
    Items results;
    EXPECT_EQ(ExtractBetweenMarkersUtf8(c.text, c.left, c.right, results),
              static_cast<int>(c.utf8.size()))
        << c.name;
    EXPECT_EQ(results, c.utf8) << c.name;
    ExtractBetweenMarkers(c.text, c.left, c.right, results);
    EXPECT_EQ(results, c.cp936) << c.name;
  }
}

TEST(ExtractBetweenMarkers, EveryCallStartsWithAnEmptyList) {
  Items results;
  EXPECT_EQ(ExtractBetweenMarkers("<b>a</b><b>b</b>", "<b>", "</b>", results), 2);
  EXPECT_EQ(ExtractBetweenMarkers("<b>c</b>", "<b>", "</b>", results), 1);
  EXPECT_EQ(results, Items{"c"});
  EXPECT_EQ(ExtractBetweenMarkers("nothing here", "<b>", "</b>", results), 0);
  EXPECT_TRUE(results.empty());
}

// FirstItemsBetweenMarkers finds the collection's own first items, in place, in either encoding.
TEST(FirstItemsBetweenMarkers, AreTheCollectionsFirstItems) {
  const struct {
    std::string text, left, right;
  } cases[] = {
      {"<b>a</b><b> b </b><B>c</B>", "<b>", "</b>"},  // trimmed, any letter case
      {"<b>a</b><b> </b><b>c</b>", "<b>", "</b>"},    // an empty item ends the collection
      {"<b>a</b><b>b", "<b>", "</b>"},                // so does a missing right marker
      {"短<b>a</b>短<b>b</b>", "<b>", "</b>"},        // UTF-8 read under either rule
      {"|a|b|c|", "|", "|"},                          // a right marker opens the next item
  };
  for (const auto& c : cases) {
    for (const Encoding encoding : {Encoding::kCp936, Encoding::kUtf8}) {
      Items all;
      if (encoding == Encoding::kUtf8) {
        ExtractBetweenMarkersUtf8(c.text, c.left, c.right, all);
      } else {
        ExtractBetweenMarkers(c.text, c.left, c.right, all);
      }
      for (std::size_t most = 0; most <= all.size() + 1; ++most) {
        const std::vector<std::string_view> first =
            FirstItemsBetweenMarkers(c.text, c.left, c.right, encoding, most);
        const Items expected(all.begin(), all.begin() + std::min(most, all.size()));
        EXPECT_EQ(Items(first.begin(), first.end()), expected) << c.text << ", most " << most;
        for (std::string_view item : first) {
          EXPECT_TRUE(item.data() >= c.text.data() &&
                      item.data() + item.size() <= c.text.data() + c.text.size());
        }
      }
    }
  }
}

TEST(ExtractBetweenMarkers, MillionPairsWithoutGrowingTheStack) {
  constexpr int kPairs = 1'000'000;
  std::string page;
  page.reserve(kPairs * 10);
  for (int i = 0; i < kPairs; ++i) {
    page += "<b>";
    page += static_cast<char>('a' + i % 26);
    page += "</b>";
  }
  Items results;
  ASSERT_EQ(ExtractBetweenMarkers(page, "<b>", "</b>", results), kPairs);
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kPairs));
  EXPECT_EQ(results.front(), "a");
  EXPECT_EQ(results.back(), std::string(1, static_cast<char>('a' + (kPairs - 1) % 26)));
}

}  // namespace
}  // namespace brevimo
