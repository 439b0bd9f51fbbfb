// PatternMatch on Boost.Regex: Perl syntax over plain bytes, with "." matching every byte.
//
// The expression is imbued with the classic locale, so case-insensitive matching folds the ASCII
// letters only and bytes of 0x80 and above are matched as themselves, whatever global locale the
// program runs under. Boost reports errors by exceptions (an invalid pattern, or a search that
// exceeds the engine's complexity or memory limits); they are caught here and turned into "no
// match" so none crosses the interface.
#include "pattern/pattern_match.h"

#include <boost/regex.hpp>
#include <exception>
#include <locale>

namespace brevimo {

struct PatternMatch::Impl {
  boost::regex expression;
  bool compiled = false;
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
    impl_->compiled = true;
  } catch (const std::exception&) {
    // An invalid pattern leaves an object that finds nothing.
  }
  return impl_ && impl_->compiled;
}

std::vector<MatchResult> PatternMatch::SearchAll(std::string_view text) const {
  std::vector<MatchResult> matches;
  if (!impl_ || !impl_->compiled || text.empty()) return matches;

  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::size_t from = 0;
  try {
    boost::cmatch found;
    while (from <= text.size()) {
      auto flags = boost::match_default;
      if (from != 0) flags |= boost::match_prev_avail;  // lets \b, ^ and look-behind see back
      if (!boost::regex_search(begin + from, end, found, impl_->expression, flags)) break;

      MatchResult result;
      result.groups.resize(found.size());
      for (std::size_t g = 0; g < found.size(); ++g) {
        if (found[g].matched) {
          result.groups[g].offset = found[g].first - begin;
          result.groups[g].length = found[g].second - found[g].first;
        }
      }
      matches.push_back(std::move(result));

      // The next search begins where this match ended; an empty match moves on by one byte.
      const auto matchEnd = static_cast<std::size_t>(found[0].second - begin);
      from = found[0].length() == 0 ? matchEnd + 1 : matchEnd;
    }
  } catch (const std::exception&) {
    // A search that hits the engine's complexity or memory limit finds nothing further.
  }
  return matches;
}

std::string GroupText(const MatchResult& match, std::string_view text, int group,
                      std::ptrdiff_t* startOffset) {
  MatchResult::Span span;
  if (group >= 0 && static_cast<std::size_t>(group) < match.groups.size()) {
    span = match.groups[static_cast<std::size_t>(group)];
  }
  if (startOffset) *startOffset = span.offset;
  if (span.offset < 0 || span.length <= 0 || static_cast<std::size_t>(span.offset) >= text.size()) {
    return {};
  }
  return std::string(
      text.substr(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.length)));
}

}  // namespace brevimo
