#include "pattern/pattern_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevimo {
namespace {

// The text of `group` in every match of `pattern` over `text`.
std::vector<std::string> Search(const std::string& pattern, const std::string& text, int group,
                                bool caseSensitive = true) {
  PatternMatch matcher;
  matcher.Compile(pattern, caseSensitive);
  std::vector<std::string> found;
  for (const MatchResult& match : matcher.SearchAll(text)) {
    found.push_back(GroupText(match, text, group));
  }
  return found;
}

TEST(PatternMatch, Table) {
  struct Case {
    const char* name;
    std::string pattern;
    std::string text;
    int group;
    std::vector<std::string> expected;
    bool caseSensitive = true;
  };
  const std::vector<Case> cases = {
      {"lazy quantifier", "<a>(.*?)</a>", "<a>x</a><a>y</a>", 1, {"x", "y"}},
      {"greedy quantifier", "<a>(.*)</a>", "<a>x</a><a>y</a>", 1, {"x</a><a>y"}},
      {"dot matches line breaks", "a(.*?)c", "a\r\nb\nc", 1, {"\r\nb\n"}},
      {"dot matches a zero byte", "a.c", std::string("a\0c", 3), 0, {std::string("a\0c", 3)}},
      {"each search starts where the last ended", "aa", "aaaaa", 0, {"aa", "aa"}},
      {"group that took no part", "(x)|(y)", "y", 1, {""}},
      {"the other group", "(x)|(y)", "y", 2, {"y"}},
      {"case-insensitive", "SHORT=(\\w+)", "short=Ab1", 1, {"Ab1"}, false},
      {"case-sensitive by default", "SHORT=(\\w+)", "short=Ab1", 1, {}},
      {"empty text", "a*", "", 0, {}},
      {"empty matches move on", "x*", "ab", 0, {"", "", ""}},
      {"empty and non-empty matches", "a*", "baa", 0, {"", "aa", ""}},
      {"high bytes one at a time", "\xD6\xD0(.)", "\xD6\xD0\xCE\xC4", 1, {"\xCE"}},
      {"no case folding above ASCII", "\xC1", "\xE1", 0, {}, false},
      {"the previous byte is seen at a later start", "a|\\bb", "ab", 0, {"a"}},
      {"invalid pattern finds nothing", "(unclosed", "(unclosed", 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Search(c.pattern, c.text, c.group, c.caseSensitive), c.expected) << c.name;
  }
}

TEST(PatternMatch, CompileReportsInvalidPatterns) {
  PatternMatch matcher;
  EXPECT_TRUE(matcher.Compile("href=\"(.*?)\""));
  EXPECT_FALSE(matcher.Compile("a(b"));
  EXPECT_TRUE(matcher.SearchAll("a(b").empty()) << "a failed compile leaves no old pattern";
  EXPECT_FALSE(matcher.Compile("[z-a]"));
  EXPECT_TRUE(matcher.Compile("b"));
  EXPECT_EQ(matcher.SearchAll("abcb").size(), 2u);
}

TEST(PatternMatch, GroupTextAndOffsets) {
  PatternMatch matcher;
  ASSERT_TRUE(matcher.Compile("id=(\\d+)(x)?"));
  const std::string text = "..id=42;";
  const auto matches = matcher.SearchAll(text);
  ASSERT_EQ(matches.size(), 1u);
  std::ptrdiff_t offset = 0;
  EXPECT_EQ(GroupText(matches[0], text, 0, &offset), "id=42");
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(GroupText(matches[0], text, 1, &offset), "42");
  EXPECT_EQ(offset, 5);
  EXPECT_EQ(GroupText(matches[0], text, 2, &offset), "");
  EXPECT_EQ(offset, -1);
  EXPECT_EQ(GroupText(matches[0], text, 3), "") << "a group the pattern does not have";
  EXPECT_EQ(GroupText(matches[0], "..", 1), "") << "a text shorter than the one searched";
}

TEST(PatternMatch, MovedObjectKeepsItsPattern) {
  PatternMatch first;
  ASSERT_TRUE(first.Compile("b+"));
  PatternMatch second(std::move(first));
  EXPECT_EQ(second.SearchAll("abbcb").size(), 2u);
  PatternMatch third;
  third = std::move(second);
  EXPECT_EQ(third.SearchAll("abbcb").size(), 2u);
}

TEST(PatternMatch, RunawaySearchEndsWithoutThrowing) {
  // Catastrophic backtracking: the engine gives up with an error that must not escape.
  PatternMatch matcher;
  ASSERT_TRUE(matcher.Compile("(x+x+)+y"));
  std::vector<MatchResult> matches;
  EXPECT_NO_THROW(matches = matcher.SearchAll(std::string(5000, 'x')));
  EXPECT_TRUE(matches.empty());
}

}  // namespace
}  // namespace brevimo
