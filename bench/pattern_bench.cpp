// PatternMatch::SearchAll over answers built to make a backtracking search slow, at 32 MiB (and
// one at 64 MiB), and over ordinary pages.
//
// Read the CPU time of each BM_Worst_* run: every one must stay under one second, whether it
// finishes the search or cuts it off (the "cut_off" counter says which, "matches" how many were
// found). BM_Ordinary_* runs a ~50 KiB page and a 32 MiB page both through PatternMatch ("new")
// and through the plain Boost search PatternMatch used to do ("old"); compare them pairwise.
#include <benchmark/benchmark.h>

#include <boost/regex.hpp>
#include <cstddef>
#include <locale>
#include <string>
#include <vector>

#include "pattern/pattern_match.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

const char* const kStrong = "<strong id=\"shortUrl\">(.*?)</strong>";
const char* const kStatlink = "<b>Short url</b>: <a id=\"statlink\" href=\"(.*?)\">";
const char* const kHost = "value=\"http://\\Qs.example\\E/(.*?)\"";

std::string RepeatTo(const std::string& piece, std::size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() + piece.size() <= size) out += piece;
  return out;
}

// Ordinary markup: rows of links and text, with the short link inserted at `linkAt` (a fraction
// of the page; negative for none).
std::string OrdinaryPage(std::size_t size, double linkAt) {
  std::string page = RepeatTo(
      "<tr><td class=\"name\"><a href=\"/item/4711?ref=list\">Item 4711</a></td>"
      "<td>Some description text, value=\"7\" and more.</td></tr>\n",
      size);
  if (linkAt >= 0) {
    page.insert(static_cast<std::size_t>(static_cast<double>(page.size()) * linkAt),
                "<strong id=\"shortUrl\">http://t.example/Ab1</strong>");
  }
  return page;
}

struct Shape {
  const char* pattern;
  std::string text;
};

void RunNew(benchmark::State& state, const Shape& shape) {
  brevimo::PatternMatch matcher;
  if (!matcher.Compile(shape.pattern)) {
    state.SkipWithError("pattern does not compile");
    return;
  }
  std::size_t matches = 0;
  bool cutOff = false;
  for (auto _ : state) {
    const brevimo::PatternSearch search = matcher.SearchAll(shape.text);
    matches = search.matches.size();
    cutOff = search.cutOff;
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["cut_off"] = cutOff ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * shape.text.size()));
}

// The search as PatternMatch did it before its work was bounded: the whole text, Boost's own
// limits.
std::size_t OldSearchAll(const boost::regex& expression, const std::string& text) {
  std::size_t count = 0;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::size_t from = 0;
  try {
    boost::cmatch found;
    while (from <= text.size()) {
      auto flags = boost::match_default;
      if (from != 0) flags |= boost::match_prev_avail;
      if (!boost::regex_search(begin + from, end, found, expression, flags)) break;
      ++count;
      const auto matchEnd = static_cast<std::size_t>(found[0].second - begin);
      from = found[0].length() == 0 ? matchEnd + 1 : matchEnd;
    }
  } catch (const std::exception&) {
  }
  return count;
}

void RunOld(benchmark::State& state, const Shape& shape) {
  boost::regex expression;
  expression.imbue(std::locale::classic());
  expression.assign(shape.pattern, boost::regex_constants::perl | boost::regex_constants::mod_s);
  std::size_t matches = 0;
  for (auto _ : state) {
    matches = OldSearchAll(expression, shape.text);
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * shape.text.size()));
}

// Worst shapes. Each is built once, on first use.
#define BREVIMO_WORST(name, ...)                  \
  void BM_Worst_##name(benchmark::State& state) { \
    static const Shape shape = __VA_ARGS__;       \
    RunNew(state, shape);                         \
  }                                               \
  BENCHMARK(BM_Worst_##name)->Unit(benchmark::kMillisecond)

const std::string kOpen = "<strong id=\"shortUrl\">";
const std::string kOpenStat = "<b>Short url</b>: <a id=\"statlink\" href=\"";

BREVIMO_WORST(StrongOpeningRepeated, {kStrong, RepeatTo(kOpen, 32 * kMiB)});
BREVIMO_WORST(StatlinkOpeningRepeated, {kStatlink, RepeatTo(kOpenStat, 32 * kMiB)});
BREVIMO_WORST(StrongOpeningThenOneClosing, {kStrong, RepeatTo(kOpen, 32 * kMiB) + "</strong>"});
BREVIMO_WORST(StrongClosingThenOpenings, {kStrong, "</strong>" + RepeatTo(kOpen, 32 * kMiB)});
BREVIMO_WORST(StrongNearMatches, {kStrong, RepeatTo("<strong id=\"shortUrl\"</strong", 32 * kMiB)});
BREVIMO_WORST(StrongOpeningRepeated64MiB, {kStrong, RepeatTo(kOpen, 64 * kMiB)});
// User patterns without a closing literal, or with one that does not help.
BREVIMO_WORST(NestedPlus, {"(a+)+b", std::string(32 * kMiB, 'a') + "-b"});
BREVIMO_WORST(LazyCommas, {"(.*?,){20}x", RepeatTo("abc,", 32 * kMiB) + "-x"});
BREVIMO_WORST(LazyOpenNoLiteral, {"<strong>(.*?)</strong>\\s", RepeatTo("<strong>", 32 * kMiB)});
BREVIMO_WORST(Alternation, {"(a|aa)+\\d", std::string(32 * kMiB, 'a')});
BREVIMO_WORST(Backreference, {"(a*)\\1b", std::string(32 * kMiB, 'a') + "-b"});
BREVIMO_WORST(Possessive, {"a[^>]*+>\\d", RepeatTo("a", 32 * kMiB) + ">"});
BREVIMO_WORST(CountedRepeat, {"a{1000}\\d", std::string(32 * kMiB, 'a')});
// Recursive patterns, whose recursions cost the engine more the deeper they go.
BREVIMO_WORST(RecursionOptional, {"(a(?R)?b)", std::string(32 * kMiB, 'a')});
BREVIMO_WORST(RecursionStar, {"(a(?R)*)b", std::string(32 * kMiB, 'a')});
BREVIMO_WORST(RecursionStarShallow, {"(a(?R)*)b", RepeatTo("aab", 32 * kMiB)});
BREVIMO_WORST(RecursionGroup, {"(a(?1)?)+b", RepeatTo("aab", 32 * kMiB)});
BREVIMO_WORST(RecursionParentheses, {"\\((?:[^()]|(?R))*\\)", RepeatTo("((a)", 32 * kMiB)});

// Ordinary pages, new and old.
#define BREVIMO_ORDINARY(name, pattern, size, linkAt)                                         \
  const Shape& Ordinary##name() {                                                             \
    static const Shape shape{pattern, OrdinaryPage(size, linkAt)};                            \
    return shape;                                                                             \
  }                                                                                           \
  void BM_Ordinary_##name##_New(benchmark::State& state) { RunNew(state, Ordinary##name()); } \
  void BM_Ordinary_##name##_Old(benchmark::State& state) { RunOld(state, Ordinary##name()); } \
  BENCHMARK(BM_Ordinary_##name##_New);                                                        \
  BENCHMARK(BM_Ordinary_##name##_Old)

BREVIMO_ORDINARY(Strong50KiB, kStrong, 50 * 1024, 0.5);
BREVIMO_ORDINARY(Statlink50KiB, kStatlink, 50 * 1024, -1);
BREVIMO_ORDINARY(Host50KiB, kHost, 50 * 1024, -1);
BREVIMO_ORDINARY(Href50KiB, "href=\"([^\"]*)\"", 50 * 1024, -1);
BREVIMO_ORDINARY(Strong32MiBMiddle, kStrong, 32 * kMiB, 0.5);
BREVIMO_ORDINARY(Strong32MiBEnd, kStrong, 32 * kMiB, 1.0);

// A shape with very many matches, where the old search was linear too.
const Shape& ManyMatches() {
  static const Shape shape{kHost, RepeatTo("value=\"http://s.example/", 32 * kMiB)};
  return shape;
}
void BM_ManyMatches_New(benchmark::State& state) { RunNew(state, ManyMatches()); }
void BM_ManyMatches_Old(benchmark::State& state) { RunOld(state, ManyMatches()); }
BENCHMARK(BM_ManyMatches_New)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyMatches_Old)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
