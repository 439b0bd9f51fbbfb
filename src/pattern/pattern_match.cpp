// PatternMatch on Boost.Regex: Perl syntax over plain bytes, with "." matching every byte.
//
// The expression is imbued with the classic locale, so case-insensitive matching folds the ASCII
// letters only and bytes of 0x80 and above are matched as themselves, whatever global locale the
// program runs under. Boost reports errors by exceptions (an invalid pattern, or a search that
// exceeds the engine's complexity or memory limits); they are caught here so none crosses the
// interface.
//
// Bounding the work. A backtracking search can cost far more than the text's length: a pattern
// like "<b>(.*?)</b>" over an answer made of "<b>" repeated tries every start and scans lazily
// to the end from each (quadratic), and patterns like "(a+)+b" are exponential. Two measures
// keep a search (SearchAll() or Search()) bounded:
// - The literal-suffix cut. When every match of the pattern must end with a fixed literal, no
//   match can end after the last occurrence of that literal, so the text is searched only up to
//   there (and not at all when the literal does not occur). This keeps the usual
//   "opening(.*?)closing" shapes linear and exact.
// - A work budget for the whole of one search: the text is read through an iterator that counts
//   the bytes the engine reads (long scans repeated from many starts), and Boost's own state
//   counter is given the remaining number of states (backtracking) instead of its usual limit,
//   which grows with the text's length and would allow minutes at tens of MiB. When either runs
//   out the search is cut off and reported as such.
// - Recursions ("(?R)", "(?1)") are charged as states too, by what they cost the engine: its walks
//   through the recursions and repeat counters still open grow with the depth, which made
//   recursive patterns run several seconds before the state limit, checked only when a state
//   fails, was reached.
// The budget uses five members of Boost's matcher, specialised below for this file's iterator
// type only, and reads two private fields of its repeat counters: they are internal to
// Boost.Regex, stable across its versions so far, and a change to them shows as a compile error
// here.
#include "pattern/pattern_match.h"

#include <boost/regex.hpp>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <locale>

#include "text/bytes.h"

namespace brevimo {
namespace {

// Work allowed to one search: bytes read by the engine (charged per stride of 16 bytes),
// and engine states visited. An ordinary page reads each byte about once or twice and visits
// well under one state per byte, and one lazy match spanning 32 MiB visits about 37 million
// states, so legitimate answers stay inside both; the costliest patterns, recursive ones included,
// spend at most about half a second of CPU on either limit (measured by bench/pattern_bench.cpp).
constexpr std::uintptr_t kReadStride = 16;
constexpr std::int64_t kReadBudget = 192'000'000 / kReadStride;
constexpr std::int64_t kStateBudget = 48'000'000;
// A recursion's walks (below) cost the engine about as much per step as several states, and the
// copies of the match it makes as a few dozen: they are charged so, which cuts the costliest
// recursive patterns within about the same CPU time as the others (measured: 0.3 s against 2.3 to
// 4.7 s before).
constexpr std::ptrdiff_t kStatesPerWalkStep = 4;
constexpr std::ptrdiff_t kStatesPerRecursion = 16;
constexpr std::ptrdiff_t RecursionStates(std::ptrdiff_t walkSteps) {
  return kStatesPerRecursion + kStatesPerWalkStep * walkSteps;
}

// The longest tail of the required literal that the cut looks for: enough to be rare in a page,
// short enough that the backward scan stays cheap on any text.
constexpr std::size_t kMaxCutLiteral = 8;

struct Budget {
  std::int64_t reads = kReadBudget;
  std::int64_t states = kStateBudget;
};

struct BudgetExhausted : std::exception {
  const char* what() const noexcept override { return "pattern search budget exhausted"; }
};

// The Budget of the search running on this thread. The iterator reaches it here rather than
// carrying a pointer, so that it stays the size of a plain pointer in the engine's saved states.
thread_local Budget* tBudget = nullptr;

// Installs a Budget for the duration of one search.
class BudgetScope {
 public:
  explicit BudgetScope(Budget& budget) : previous_(tBudget) { tBudget = &budget; }
  ~BudgetScope() { tBudget = previous_; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  Budget* previous_;
};

// A pointer into the searched text that charges the bytes the engine reads to the thread's Budget
// and throws BudgetExhausted when it runs out. Boost catches the exception, releases its state
// and rethrows it; once thrown, further reads (while Boost unwinds) are free so it is thrown once.
// The engine's skip loop over bytes that cannot start a match reads the text directly (see
// find_restart_any below).
class CountedIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountedIterator() = default;
  explicit CountedIterator(const char* at) : at_(at) {}

  const char* get() const { return at_; }

  // Reads are charged once per kReadStride bytes of the text (when the byte read starts a
  // stride), which keeps the count off the engine's inner loops while any run of reads longer
  // than a stride, forwards or backwards, is still charged in proportion to its length.
  reference operator*() const {
    if ((reinterpret_cast<std::uintptr_t>(at_) & (kReadStride - 1)) == 0 && --tBudget->reads < 0) {
      Exhaust();
    }
    return *at_;
  }
  reference operator[](difference_type n) const { return *(*this + n); }

  CountedIterator& operator++() { return ++at_, *this; }
  CountedIterator& operator--() { return --at_, *this; }
  CountedIterator operator++(int) { return CountedIterator(at_++); }
  CountedIterator operator--(int) { return CountedIterator(at_--); }
  CountedIterator& operator+=(difference_type n) { return at_ += n, *this; }
  CountedIterator& operator-=(difference_type n) { return at_ -= n, *this; }
  friend CountedIterator operator+(CountedIterator i, difference_type n) { return i += n; }
  friend CountedIterator operator+(difference_type n, CountedIterator i) { return i += n; }
  friend CountedIterator operator-(CountedIterator i, difference_type n) { return i -= n; }
  friend difference_type operator-(const CountedIterator& a, const CountedIterator& b) {
    return a.at_ - b.at_;
  }
  friend bool operator==(const CountedIterator& a, const CountedIterator& b) {
    return a.at_ == b.at_;
  }
  friend auto operator<=>(const CountedIterator& a, const CountedIterator& b) {
    return a.at_ <=> b.at_;
  }

 private:
  [[noreturn]] void Exhaust() const {
    tBudget->reads = std::numeric_limits<std::int64_t>::max();
    tBudget->states = 0;
    throw BudgetExhausted();
  }

  const char* at_ = nullptr;
};

using CountedMatch = boost::match_results<CountedIterator>;

// The links of Boost's chain of repeat counters, which are private members. An explicit
// instantiation may name a private member, and the friend function it defines hands the pointer
// to it out.
using Counter = boost::BOOST_REGEX_DETAIL_NS::repeater_count<CountedIterator>;
template <class Tag, typename Tag::Type kMember>
struct PrivateMember {
  friend typename Tag::Type Get(Tag) { return kMember; }
};
struct CounterNext {
  using Type = Counter* Counter::*;
  friend Type Get(CounterNext);
};
struct CounterId {
  using Type = int Counter::*;
  friend Type Get(CounterId);
};
template struct PrivateMember<CounterNext, &Counter::next>;
template struct PrivateMember<CounterId, &Counter::state_id>;

// The steps a walk of the repeat counters from `head` to the one of recursion `index` takes (as
// Boost's repeater_count does when a recursion opens or closes), counted up to `most`.
std::ptrdiff_t CounterSteps(const Counter* head, int index, std::ptrdiff_t most) {
  std::ptrdiff_t steps = 1;
  for (const Counter* c = head; c != nullptr && steps <= most; c = c->*Get(CounterNext{})) {
    ++steps;
    if (c->*Get(CounterId{}) == -(2 + index)) break;
  }
  return steps;
}

}  // namespace
}  // namespace brevimo

// Boost's matcher for the counted iterator, with its state limit taken from the Budget rather
// than estimated from the text's length, and the states each search used charged to the Budget.
// These members are specialised for this file's own iterator type only; every other use of
// Boost.Regex keeps the library's behaviour.
namespace boost::BOOST_REGEX_DETAIL_NS {

using BudgetedMatcher =
    perl_matcher<brevimo::CountedIterator, std::allocator<sub_match<brevimo::CountedIterator>>,
                 boost::regex::traits_type>;

template <>
void BudgetedMatcher::estimate_max_state_count(std::random_access_iterator_tag*) {
  max_state_count = brevimo::tBudget->states > 0 ? brevimo::tBudget->states : 0;
}

// The search's skip loop (over bytes that cannot start a match), as in the library but reading
// the text directly: it passes each byte at most once per search, so it needs no charging, and
// it is where ordinary pages spend most of their time.
template <>
bool BudgetedMatcher::find_restart_any() {
  const unsigned char* map = re.get_map();
  const char* const stop = last.get();
  while (true) {
    const char* at = position.get();
    while (at != stop && !can_start(*at, map, static_cast<unsigned char>(mask_any))) ++at;
    position = brevimo::CountedIterator(at);
    if (at == stop) return re.can_be_null() && match_prefix();
    if (match_prefix()) return true;
    if (position == last) return false;
    ++position;
  }
}

// A recursion ("(?R)", "(?1)", "(?&name)") costs the engine more than a state: on the way in it
// looks back through the recursions still open, and on the way in and out it walks the chain of
// repeat counters to the one it reopens; and a search that only goes deeper never fails a state,
// where the library checks its limit. The two members below run once per recursion, just before
// those walks (push_recursion_pop in match_recursion, push_recursion when a recursion returns):
// each charges the recursion and the steps of its walks (RecursionStates) and checks the limit
// itself. The rest of their bodies is the library's.
template <>
void BudgetedMatcher::push_recursion_pop() {
  const int index = static_cast<const re_brace*>(static_cast<const re_jump*>(pstate)->alt.p)->index;
  state_count +=
      brevimo::RecursionStates(static_cast<std::ptrdiff_t>(recursion_stack.size()) +
                               brevimo::CounterSteps(next_count, index, max_state_count));
  if (state_count > max_state_count) raise_error(traits_inst, regex_constants::error_complexity);
  saved_state* pmp = static_cast<saved_state*>(m_backup_state);
  --pmp;
  if (pmp < m_stack_base) {
    extend_stack();
    pmp = static_cast<saved_state*>(m_backup_state);
    --pmp;
  }
  (void)new (pmp) saved_state(15);
  m_backup_state = pmp;
}

template <>
void BudgetedMatcher::push_recursion(int idx, const re_syntax_base* p, results_type* presults,
                                     results_type* presults2) {
  state_count += brevimo::RecursionStates(brevimo::CounterSteps(next_count, idx, max_state_count));
  if (state_count > max_state_count) raise_error(traits_inst, regex_constants::error_complexity);
  saved_recursion<results_type>* pmp = static_cast<saved_recursion<results_type>*>(m_backup_state);
  --pmp;
  if (pmp < m_stack_base) {
    extend_stack();
    pmp = static_cast<saved_recursion<results_type>*>(m_backup_state);
    --pmp;
  }
  (void)new (pmp) saved_recursion<results_type>(idx, p, presults, presults2);
  m_backup_state = pmp;
}

template <>
bool BudgetedMatcher::find() {
  const bool found = find_imp();
  brevimo::tBudget->states -= state_count;
  return found;
}

}  // namespace boost::BOOST_REGEX_DETAIL_NS

namespace brevimo {
namespace {

bool IsQuantifierBody(std::string_view braces) {
  // "{n}", "{n,}", "{n,m}" (and "{,m}", which Boost reads as a quantifier too).
  if (braces.size() < 3 || braces.front() != '{' || braces.back() != '}') return false;
  bool comma = false;
  for (char c : braces.substr(1, braces.size() - 2)) {
    if (c == ',' && !comma) {
      comma = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Where a "[...]" class that opens at `at` closes (the index of its "]"), or npos.
std::size_t ClassEnd(std::string_view p, std::size_t at) {
  std::size_t i = at + 1;
  if (i < p.size() && p[i] == '^') ++i;
  if (i < p.size() && p[i] == ']') ++i;  // a leading "]" is a member
  while (i < p.size()) {
    if (p[i] == '\\') {
      i += 2;
    } else if (p[i] == '[' && i + 1 < p.size() &&
               (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
      const std::size_t close = p.find(std::string{p[i + 1], ']'}, i + 2);
      if (close == std::string_view::npos) return close;
      i = close + 2;
    } else if (p[i] == ']') {
      return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// Reads the pattern from left to right, keeping the run of literal bytes it currently ends with.
// Anything that is not a plain literal empties the run; anything whose effect on the end of a
// match is not plain (a top-level alternative, a look-ahead, inline options, verbs, "\Z", escapes
// that read more than one character) gives up, so the cut is only made when it is certain.
class SuffixScanner {
 public:
  explicit SuffixScanner(std::string_view pattern) : p_(pattern) {}

  std::string Run() {
    while (i_ < p_.size()) {
      if (!Step()) return {};
    }
    return depth_ == 0 ? run_ : std::string();
  }

 private:
  bool Step() {
    const char c = p_[i_];
    switch (c) {
      case '\\':
        return Escape();
      case '[': {
        const std::size_t close = ClassEnd(p_, i_);
        if (close == std::string_view::npos) return false;
        return Other(close + 1 - i_);
      }
      case '(':
        ++depth_;
        return OpenGroup();
      case ')':
        if (--depth_ < 0) return false;
        return Other(1);
      case '|':
        return depth_ > 0 && Other(1);
      case '{': {
        const std::size_t close = p_.find('}', i_);
        if (close == std::string_view::npos || !IsQuantifierBody(p_.substr(i_, close + 1 - i_))) {
          return false;
        }
        return Other(close + 1 - i_);
      }
      case '}':
      case ']':
        return false;
      case '*':
      case '+':
      case '?':
      case '.':
      case '^':
      case '$':
        return Other(1);
      default:
        run_ += c;
        ++i_;
        return true;
    }
  }

  bool Escape() {
    if (i_ + 1 >= p_.size()) return false;
    const auto e = static_cast<unsigned char>(p_[i_ + 1]);
    if (e == 'Q') return Quoted();
    const bool alnum = IsAsciiAlnum(static_cast<char>(e));
    if (alnum) {
      // Escapes that read further characters, and "\Z" (it looks ahead for a final newline).
      if (std::string_view("0123456789xcgkNpPEZ").find(static_cast<char>(e)) !=
          std::string_view::npos) {
        return false;
      }
      return Other(2);  // a class or an assertion of one character
    }
    if (std::string_view("<>'`").find(static_cast<char>(e)) != std::string_view::npos) {
      return Other(2);  // word and buffer assertions
    }
    run_ += static_cast<char>(e);
    i_ += 2;
    return true;
  }

  bool Quoted() {
    const std::size_t from = i_ + 2;
    const std::size_t close = p_.find("\\E", from);
    const std::size_t to = close == std::string_view::npos ? p_.size() : close;
    run_.append(p_.substr(from, to - from));
    i_ = close == std::string_view::npos ? p_.size() : close + 2;
    return true;
  }

  bool OpenGroup() {
    run_.clear();
    ++i_;
    if (i_ < p_.size() && p_[i_] == '*') return false;  // (*VERB)
    if (i_ >= p_.size() || p_[i_] != '?') return true;
    // Groups that only capture, group, look behind or hold on to what they matched are fine;
    // look-aheads see past a match's end, and options or conditions change how the rest reads.
    const std::string_view rest = p_.substr(i_ + 1);
    for (std::string_view allowed : {":", ">", "<=", "<!", "|", "P<"}) {
      if (rest.starts_with(allowed)) return true;
    }
    return rest.starts_with("<") || rest.starts_with("'");  // named groups: "(?<name>", "(?'name'"
  }

  bool Other(std::size_t length) {
    run_.clear();
    i_ += length;
    return true;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  int depth_ = 0;
  std::string run_;
};

// One past the end of the last occurrence of `literal` in `text`, or 0 when it does not occur.
std::size_t EndOfLastOccurrence(std::string_view text, std::string_view literal, bool fold) {
  if (literal.empty() || literal.size() > text.size()) return literal.empty() ? text.size() : 0;
  const char last = literal.back();
  for (std::size_t end = text.size(); end >= literal.size(); --end) {
    const char c = text[end - 1];
    if (fold ? AsciiLower(c) != last : c != last) continue;
    std::size_t k = literal.size() - 1;
    const std::size_t start = end - literal.size();
    while (k > 0 && (fold ? AsciiLower(text[start + k - 1]) == literal[k - 1]
                          : text[start + k - 1] == literal[k - 1])) {
      --k;
    }
    if (k == 0) return end;
  }
  return 0;
}

MatchResult ToResult(const CountedMatch& found, const char* begin) {
  MatchResult result;
  result.groups.resize(found.size());
  for (std::size_t g = 0; g < found.size(); ++g) {
    if (found[g].matched) {
      result.groups[g].offset = found[g].first.get() - begin;
      result.groups[g].length = found[g].second - found[g].first;
    }
  }
  return result;
}

}  // namespace

struct PatternMatch::Impl {
  boost::regex expression;
  bool compiled = false;
  bool foldCase = false;
  std::string cutLiteral;  // the tail of the literal every match ends with (folded), or empty
};

PatternMatch::PatternMatch() : impl_(std::make_unique<Impl>()) {}
PatternMatch::~PatternMatch() = default;
PatternMatch::PatternMatch(PatternMatch&&) noexcept = default;
PatternMatch& PatternMatch::operator=(PatternMatch&&) noexcept = default;

bool PatternMatch::Compile(std::string_view pattern, bool caseSensitive) {
  try {
    if (!impl_) impl_ = std::make_unique<Impl>();
    impl_->compiled = false;
    boost::regex expression;
    expression.imbue(std::locale::classic());
    auto flags = boost::regex_constants::perl | boost::regex_constants::mod_s;
    if (!caseSensitive) flags |= boost::regex_constants::icase;
    expression.assign(pattern.data(), pattern.data() + pattern.size(), flags);
    impl_->expression = std::move(expression);
    impl_->foldCase = !caseSensitive;
    std::string literal = SuffixScanner(pattern).Run();
    if (literal.size() > kMaxCutLiteral) literal.erase(0, literal.size() - kMaxCutLiteral);
    if (impl_->foldCase) {
      for (char& c : literal) c = AsciiLower(c);
    }
    impl_->cutLiteral = std::move(literal);
    impl_->compiled = true;
  } catch (const std::exception&) {
    // An invalid pattern leaves an object that finds nothing.
  }
  return impl_ && impl_->compiled;
}

PatternSearch PatternMatch::SearchAll(std::string_view text) const {
  return Search(text, std::numeric_limits<std::size_t>::max());
}

PatternSearch PatternMatch::Search(std::string_view text, std::size_t most) const {
  PatternSearch search;
  std::vector<MatchResult>& matches = search.matches;
  if (!impl_ || !impl_->compiled || text.empty() || most == 0) return search;

  // No match ends after the last occurrence of the literal every match ends with.
  const std::size_t searchable = EndOfLastOccurrence(text, impl_->cutLiteral, impl_->foldCase);
  if (!impl_->cutLiteral.empty() && searchable == 0) return search;

  Budget budget;
  const BudgetScope scope(budget);
  const char* const begin = text.data();
  const CountedIterator first(begin);
  const CountedIterator end(begin + searchable);
  std::size_t from = 0;
  try {
    CountedMatch found;
    while (from <= searchable) {
      auto flags = boost::match_default;
      if (from != 0) flags |= boost::match_prev_avail;  // lets \b, ^ and look-behind see back
      if (!boost::regex_search(first + static_cast<std::ptrdiff_t>(from), end, found,
                               impl_->expression, flags, first)) {
        break;
      }
      matches.push_back(ToResult(found, begin));
      if (matches.size() == most) break;

      // The next search begins where this match ended; an empty match moves on by one byte.
      const auto matchEnd = static_cast<std::size_t>(found[0].second.get() - begin);
      from = found[0].length() == 0 ? matchEnd + 1 : matchEnd;
    }
  } catch (const std::exception&) {
    // The budget ran out, or the engine hit its own complexity or memory limit.
    search.cutOff = true;
  }
  return search;
}

namespace {

MatchResult::Span SpanOf(const MatchResult& match, int group) {
  if (group < 0 || static_cast<std::size_t>(group) >= match.groups.size()) return {};
  return match.groups[static_cast<std::size_t>(group)];
}

}  // namespace

std::string_view GroupView(const MatchResult& match, std::string_view text, int group) {
  const MatchResult::Span span = SpanOf(match, group);
  if (span.offset < 0 || span.length <= 0 || static_cast<std::size_t>(span.offset) >= text.size()) {
    return {};
  }
  return text.substr(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.length));
}

std::string GroupText(const MatchResult& match, std::string_view text, int group,
                      std::ptrdiff_t* startOffset) {
  if (startOffset) *startOffset = SpanOf(match, group).offset;
  return std::string(GroupView(match, text, group));
}

}  // namespace brevimo
