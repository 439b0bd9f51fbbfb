#include "pattern/pattern_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <locale>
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
  for (const MatchResult& match : matcher.SearchAll(text).matches) {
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
  EXPECT_TRUE(matcher.SearchAll("a(b").matches.empty()) << "a failed compile leaves no old pattern";
  EXPECT_FALSE(matcher.Compile("[z-a]"));
  EXPECT_TRUE(matcher.Compile("b"));
  EXPECT_EQ(matcher.SearchAll("abcb").matches.size(), 2u);
}

TEST(PatternMatch, GroupTextAndOffsets) {
  PatternMatch matcher;
  ASSERT_TRUE(matcher.Compile("id=(\\d+)(x)?"));
  const std::string text = "..id=42;";
  const auto matches = matcher.SearchAll(text).matches;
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
  EXPECT_EQ(second.SearchAll("abbcb").matches.size(), 2u);
  PatternMatch third;
  third = std::move(second);
  EXPECT_EQ(third.SearchAll("abbcb").matches.size(), 2u);
}

// Answers built to make a backtracking search slow: an opening repeated with no closing, or with
// one closing at the very end, near-misses around one real link. The matches must come out as a
// plain search finds them. Their cost is measured in bench/pattern_bench.cpp; here they are kept
// small (at 40000 repeats the unbounded search took 18 s over this table).
constexpr int kRepeats = 2000;

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PatternMatch, WorstShapesKeepTheirMatches) {
  const std::string strong = "<strong id=\"shortUrl\">(.*?)</strong>";
  const std::string statlink = "<b>Short url</b>: <a id=\"statlink\" href=\"(.*?)\">";
  const std::string host = "value=\"http://\\Qs.example\\E/(.*?)\"";
  const std::string open = "<strong id=\"shortUrl\">";
  const std::string openStat = "<b>Short url</b>: <a id=\"statlink\" href=\"";
  const std::string openHost = "value=\"http://s.example/";
  struct Case {
    const char* name;
    std::string pattern;
    std::string text;
    std::vector<std::string> expected;  // group 1 of each match
  };
  const std::vector<Case> cases = {
      {"opening repeated", strong, Repeat(open, kRepeats), {}},
      {"statlink opening repeated", statlink, Repeat(openStat, kRepeats), {}},
      {"host opening holds the closing quote", host, Repeat(openHost, kRepeats),
       std::vector<std::string>(kRepeats / 2, "value=")},
      {"closing at the very end",
       strong,
       Repeat(open, kRepeats) + "</strong>",
       {Repeat(open, kRepeats - 1)}},
      {"link first, then openings", strong, open + "x</strong>" + Repeat(open, kRepeats), {"x"}},
      {"link last, after openings",
       statlink,
       Repeat(openStat + "<", kRepeats) + "\">",
       {Repeat(openStat + "<", kRepeats).substr(openStat.size())}},
      {"near misses around a link",
       strong,
       Repeat("<strong id=\"shortUrl\"", kRepeats) + open + "http://t.example/a</strong>" +
           Repeat("</strong id=\"shortUrl\">", kRepeats),
       {"http://t.example/a"}},
      {"closings before the openings",
       strong,
       Repeat("</strong>", 10) + Repeat(open, kRepeats),
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Search(c.pattern, c.text, 1), c.expected) << c.name;
  }
}

// The same search the plain way: every match's group texts, searched over the whole text with
// Boost's defaults. Patterns that end with a literal are searched only up to its last
// occurrence, which must change nothing.
std::vector<std::vector<std::string>> PlainSearch(const std::string& pattern,
                                                  const std::string& text, bool caseSensitive) {
  boost::regex expression;
  expression.imbue(std::locale::classic());
  auto flags = boost::regex_constants::perl | boost::regex_constants::mod_s;
  if (!caseSensitive) flags |= boost::regex_constants::icase;
  expression.assign(pattern, flags);
  std::vector<std::vector<std::string>> found;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::size_t from = 0;
  boost::cmatch match;
  while (from <= text.size()) {
    auto matchFlags = boost::match_default;
    if (from != 0) matchFlags |= boost::match_prev_avail;
    if (!boost::regex_search(begin + from, end, match, expression, matchFlags)) break;
    std::vector<std::string> groups;
    for (std::size_t g = 0; g < match.size(); ++g) groups.push_back(match[g].str());
    found.push_back(groups);
    const auto matchEnd = static_cast<std::size_t>(match[0].second - begin);
    from = match[0].length() == 0 ? matchEnd + 1 : matchEnd;
  }
  return found;
}

std::vector<std::vector<std::string>> Searched(const std::string& pattern, const std::string& text,
                                               bool caseSensitive, bool* cutOff) {
  PatternMatch matcher;
  EXPECT_TRUE(matcher.Compile(pattern, caseSensitive)) << pattern;
  std::vector<std::vector<std::string>> found;
  const PatternSearch search = matcher.SearchAll(text);
  *cutOff = search.cutOff;
  for (const MatchResult& match : search.matches) {
    std::vector<std::string> groups;
    for (std::size_t g = 0; g < match.groups.size(); ++g) {
      groups.push_back(GroupText(match, text, static_cast<int>(g)));
    }
    found.push_back(groups);
  }
  return found;
}

TEST(PatternMatch, SearchingUpToTheClosingLiteralChangesNothing) {
  // Each text has the pattern's closing text (or something close to it) in the places where a
  // wrong cut would lose or invent a match.
  struct Case {
    std::string pattern;
    std::string text;
    bool caseSensitive = true;
  };
  const std::vector<Case> cases = {
      {"<b>(.*?)</b>", "<b>1</b><b>2</b><b>3"},
      {"<b>(.*?)</B>", "<b>1</b><B>2</B><b>3", false},
      {"a(.*?)\\.b", "a1.b a2xb a3.b a4"},
      {"x\\Q.*\\E", "x.* y.* x.x x.*"},
      {"x\\Q.*", "xx.* x.*x"},
      {"(a|b)c", "ac bc ad"},
      {"a|bc", "a bc a b"},
      {"ab*", "abbb a ab c"},
      {"a{2}", "aaaaa"},
      {"a(?=.*z)b", "ab ab z ab"},
      {"a(?!.*z)b", "ab z ab ab"},
      {"(?<=x)ab", "xab yab xab"},
      {"[]a]b", "]b ab cb ]b"},
      {"[[:alpha:]]1", "a1 11 b1"},
      {"a\\>", "a ab a"},
      {"(?i)ab", "AB ab Ab a"},
      {"a\\x62", "ab ab a"},
      {"(a)\\1", "aa ab aa"},
      {"a\\Z", "a\na\n"},
      {"a$", "a\na\nb"},
      {"(?:a|b)+c", "abc bac abd"},
      {"(?<n>a)b(?'m'c)d", "abcd abcd abc"},
      {"b\\b", "b bb b"},
      {"\\d+x", "12x 3x 4y"},
      {"a\\.", "a. a. a"},
      {"(.*?)", "abc"},
      {"x*", "axxb"},
  };
  for (const auto& c : cases) {
    bool cutOff = true;
    EXPECT_EQ(Searched(c.pattern, c.text, c.caseSensitive, &cutOff),
              PlainSearch(c.pattern, c.text, c.caseSensitive))
        << c.pattern << " over " << c.text;
    EXPECT_FALSE(cutOff) << c.pattern;
  }
}

// An ordinary page of `size` bytes: lines of markup with links, none of them the short link.
std::string OrdinaryPage(std::size_t size) {
  const std::string line =
      "<div class=\"row\"><a href=\"/item/123\">Item</a> <span>text</span></div>\n";
  std::string page;
  page.reserve(size + line.size());
  while (page.size() < size) page += line;
  return page;
}

TEST(PatternMatch, LargeOrdinaryPageYieldsItsLink) {
  const std::string link = "<strong id=\"shortUrl\">http://t.example/Ab1</strong>";
  std::string page = OrdinaryPage(std::size_t{32} << 20);
  for (std::size_t at : {page.size() / 2, page.size()}) {
    std::string text = page;
    text.insert(at, link);
    PatternMatch matcher;
    ASSERT_TRUE(matcher.Compile("<strong id=\"shortUrl\">(.*?)</strong>"));
    const PatternSearch search = matcher.SearchAll(text);
    ASSERT_EQ(search.matches.size(), 1u) << "link at " << at;
    EXPECT_EQ(GroupText(search.matches[0], text, 1), "http://t.example/Ab1");
    EXPECT_FALSE(search.cutOff);
  }
  // A pattern with no closing literal, matching all through the page.
  PatternMatch everyLink;
  ASSERT_TRUE(everyLink.Compile("href=\"([^\"]*)"));
  std::size_t links = 0;
  for (std::size_t at = page.find("href="); at != std::string::npos;
       at = page.find("href=", at + 1)) {
    ++links;
  }
  const PatternSearch search = everyLink.SearchAll(page);
  EXPECT_EQ(search.matches.size(), links);
  EXPECT_FALSE(search.cutOff);
}

// Search(text, most) gives SearchAll's first matches and stops there: a search that has them is
// not cut off by what it would have cost to go on, one that has fewer is.
TEST(PatternMatch, SearchStopsAtItsMostMatches) {
  PatternMatch matcher;
  ASSERT_TRUE(matcher.Compile("<b>(.*?)</b>"));
  const std::string text = "<b>1</b><b>2</b>x<b>3</b>";
  const std::vector<MatchResult> all = matcher.SearchAll(text).matches;
  ASSERT_EQ(all.size(), 3u);
  for (std::size_t most = 0; most <= 4; ++most) {
    const PatternSearch search = matcher.Search(text, most);
    ASSERT_EQ(search.matches.size(), std::min<std::size_t>(most, 3)) << most;
    for (std::size_t i = 0; i < search.matches.size(); ++i) {
      EXPECT_EQ(GroupView(search.matches[i], text, 1), GroupText(all[i], text, 1));
    }
    EXPECT_FALSE(search.cutOff);
  }

  PatternMatch costly;
  ASSERT_TRUE(costly.Compile("(a+)+b"));
  const std::string costlyText = "ab ab " + std::string(5000, 'a') + "-b";
  const PatternSearch two = costly.Search(costlyText, 2);
  EXPECT_EQ(two.matches.size(), 2u);
  EXPECT_FALSE(two.cutOff);
  const PatternSearch three = costly.Search(costlyText, 3);
  EXPECT_EQ(three.matches.size(), 2u);
  EXPECT_TRUE(three.cutOff);
}

TEST(PatternMatch, CostlySearchIsCutOffAndReported) {
  // Exponential backtracking (too many engine states), repeated long scans (too many bytes read)
  // and deep recursion, the first after two plain matches that must be kept.
  struct Case {
    const char* pattern;
    std::string text;
    std::size_t matchesBefore;
  };
  const std::vector<Case> cases = {
      {"(a+)+b", "ab ab " + std::string(5000, 'a') + "-b", 2},
      {"(.*?,){20}x", "x" + Repeat("abc,", 5000) + "-x", 0},
      {"a[^>]*+>\\d", std::string(30000, 'a') + ">", 0},
      // Recursions whose cost grows with their depth, which only ever go deeper.
      {"(a(?R)?b)", std::string(1 << 20, 'a'), 0},
      {"(a(?R)*)b", Repeat("aab", 1 << 20), 0},
      {"\\((?:[^()]|(?R))*\\)", Repeat("((a)", 1 << 20), 0},
  };
  for (const auto& c : cases) {
    PatternMatch matcher;
    ASSERT_TRUE(matcher.Compile(c.pattern));
    PatternSearch search;
    EXPECT_NO_THROW(search = matcher.SearchAll(c.text)) << c.pattern;
    EXPECT_EQ(search.matches.size(), c.matchesBefore) << c.pattern;
    EXPECT_TRUE(search.cutOff) << c.pattern;
  }
}

}  // namespace
}  // namespace brevimo
