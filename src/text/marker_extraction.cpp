// ExtractBetweenMarkers as a loop: each round finds one marker pair and the next round looks for
// the left marker from the right marker just found on, so that right marker can also open the
// next item. Positions only move forward (the next right marker lies past the next left marker,
// which lies at or after the previous right marker), so the loop ends. The loop hands each
// trimmed piece to the caller, which builds its item and says whether to go on.
#include "text/marker_extraction.h"

#include "text/text_ops.h"

namespace brevimo {
namespace {

// The loop, with the search and the trim of one encoding: `take(trimmed)` receives each piece,
// a view into `text`, and returns false to end the collection there.
template <typename FindFunction, typename TrimFunction, typename TakeFunction>
void Collect(FindFunction find, TrimFunction trim, std::string_view text,
             std::string_view leftMarker, std::string_view rightMarker, bool caseSensitive,
             int maxLength, int startPosition, TakeFunction take) {
  if (leftMarker.empty() || rightMarker.empty()) return;

  const bool ignoreCase = !caseSensitive;
  const int leftLength = TextLength(leftMarker);
  int start = startPosition;
  for (;;) {
    const int leftPos = find(text, leftMarker, start, ignoreCase);
    if (leftPos < 1) break;
    const int itemStart = leftPos + leftLength;
    const int rightPos = find(text, rightMarker, itemStart, ignoreCase);
    if (rightPos < 1) break;

    // MidText(text, itemStart, rightPos - itemStart) without the copy: 1 < itemStart <= rightPos
    // here, so the piece lies inside `text`.
    const std::string_view between = text.substr(static_cast<std::size_t>(itemStart) - 1,
                                                 static_cast<std::size_t>(rightPos - itemStart));
    const std::string_view trimmed = trim(between);
    if (trimmed.empty()) break;
    if (maxLength != 0 && TextLength(trimmed) > maxLength) break;
    if (!take(trimmed)) break;

    start = rightPos;
  }
}

template <typename FindFunction, typename TrimFunction>
int Extract(FindFunction find, TrimFunction trim, std::string_view text,
            std::string_view leftMarker, std::string_view rightMarker,
            std::vector<std::string>& results, bool caseSensitive, int maxLength,
            std::string_view prefix, std::string_view suffix, bool includeLeftMarker,
            bool includeRightMarker, int startPosition) {
  results.clear();
  Collect(find, trim, text, leftMarker, rightMarker, caseSensitive, maxLength, startPosition,
          [&](std::string_view trimmed) {
            std::string item;
            item.reserve((includeLeftMarker ? leftMarker.size() : 0) + prefix.size() +
                         trimmed.size() + suffix.size() +
                         (includeRightMarker ? rightMarker.size() : 0));
            if (includeLeftMarker) item += leftMarker;
            item += prefix;
            item += trimmed;
            item += suffix;
            if (includeRightMarker) item += rightMarker;
            results.push_back(std::move(item));
            return true;
          });
  return static_cast<int>(results.size());
}

}  // namespace

int ExtractBetweenMarkers(std::string_view text, std::string_view leftMarker,
                          std::string_view rightMarker, std::vector<std::string>& results,
                          bool caseSensitive, int maxLength, std::string_view prefix,
                          std::string_view suffix, bool includeLeftMarker, bool includeRightMarker,
                          int startPosition) {
  return Extract(FindText, TrimSpacesView, text, leftMarker, rightMarker, results, caseSensitive,
                 maxLength, prefix, suffix, includeLeftMarker, includeRightMarker, startPosition);
}

int ExtractBetweenMarkersUtf8(std::string_view text, std::string_view leftMarker,
                              std::string_view rightMarker, std::vector<std::string>& results,
                              bool caseSensitive) {
  return Extract(FindUtf8Text, TrimUtf8SpacesView, text, leftMarker, rightMarker, results,
                 caseSensitive, 0, {}, {}, false, false, 0);
}

std::vector<std::string_view> FirstItemsBetweenMarkers(std::string_view text,
                                                       std::string_view leftMarker,
                                                       std::string_view rightMarker,
                                                       Encoding encoding, std::size_t most,
                                                       bool caseSensitive) {
  std::vector<std::string_view> items;
  if (most == 0) return items;
  const auto take = [&](std::string_view trimmed) {
    items.push_back(trimmed);
    return items.size() < most;
  };
  if (encoding == Encoding::kUtf8) {
    Collect(FindUtf8Text, TrimUtf8SpacesView, text, leftMarker, rightMarker, caseSensitive, 0, 0,
            take);
  } else {
    Collect(FindText, TrimSpacesView, text, leftMarker, rightMarker, caseSensitive, 0, 0, take);
  }
  return items;
}

}  // namespace brevimo
