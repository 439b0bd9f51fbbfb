// PatternMatch: Perl-syntax regular expressions over byte strings, on Boost.Regex.
//
// Contract:
// - Matching is byte-wise; "." matches every byte, line breaks included; "*?" is lazy.
// - Compile() yields false for an invalid pattern; such an object finds no match.
// - SearchAll() finds every non-overlapping match in order, each search starting where the
//   previous match ended (an empty match advances by one byte so the search always ends).
//   Search(text, most) finds the same matches but stops once it has `most` of them, so its
//   memory stays that of `most` matches however many the text holds: asking for two tells none,
//   one and several apart.
// - Both do a bounded amount of work whatever the pattern and the text, recursive patterns
//   ("(?R)", "(?1)") included (well under a second of CPU for 64 MiB): a search that would cost
//   more is cut off. It then returns the matches found before that point with `cutOff` set, so
//   "pattern too costly for this answer" can be told apart from "no match". A search that found its
//   `most` matches was not cut off, whatever the rest of the text would have cost. Ordinary
//   patterns over ordinary pages of tens of MiB finish well within the bound.
// - GroupText() copies a group's bytes out of the text that was searched, GroupView() shows them
//   in place; a group that took no part in the match, or spanned no bytes, yields the empty
//   text.
// - No exception leaves this interface.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brevimo {

// One match: for each group (0 = whole match) its 0-based byte offset and length in the searched
// text; offset -1 for a group that took no part in the match.
struct MatchResult {
  struct Span {
    std::ptrdiff_t offset = -1;
    std::ptrdiff_t length = 0;
  };
  std::vector<Span> groups;
};

// What a search found: every match in order (SearchAll), or the first ones (Search); when
// `cutOff`, the search stopped before the end of the text because it grew too costly, and
// `matches` holds those found before that point.
struct PatternSearch {
  std::vector<MatchResult> matches;
  bool cutOff = false;
};

class PatternMatch {
 public:
  PatternMatch();
  ~PatternMatch();
  PatternMatch(PatternMatch&&) noexcept;
  PatternMatch& operator=(PatternMatch&&) noexcept;

  bool Compile(std::string_view pattern, bool caseSensitive = true);
  PatternSearch SearchAll(std::string_view text) const;
  PatternSearch Search(std::string_view text, std::size_t most) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The bytes of `group` in `match`, copied out of `text` (the text that was searched). When
// `startOffset` is given it receives the group's 0-based offset (-1 when it took no part).
std::string GroupText(const MatchResult& match, std::string_view text, int group,
                      std::ptrdiff_t* startOffset = nullptr);

// The bytes of `group` in `match` as a view into `text`, without a copy.
std::string_view GroupView(const MatchResult& match, std::string_view text, int group);

}  // namespace brevimo
