// ExtractBetweenMarkers: every piece of a text that stands between a left marker and the next
// right marker after it.
//
// Contract:
// - `results` is emptied at the start of every call, then receives one item per marker pair in
//   the order found. An item is: leftMarker (with includeLeftMarker), prefix, the trimmed text
//   between the markers (TrimSpaces), suffix, rightMarker (with includeRightMarker).
// - The search for the next left marker starts at the right marker just found, so a right
//   marker can also serve as the next left marker.
// - The collection ends quietly at the first missing left or right marker, at the first text
//   that is empty after trimming, or at the first one longer than a non-zero `maxLength`
//   (signed comparison: a negative maxLength accepts nothing). Items collected before stay.
// - An empty left or right marker collects nothing.
// - The result is the number of items in `results`.
// - Runs in a loop: the stack does not grow with the number of items.
// The text is code page 936 (FindText, TrimSpacesView: text/text_ops.h). ExtractBetweenMarkersUtf8
// takes UTF-8 text and markers, with FindUtf8Text and TrimUtf8SpacesView.
// FirstItemsBetweenMarkers collects by the same rules, with no prefix, suffix or markers added and
// no length limit, in either encoding, but stops at its `most`-th item and gives each as a view
// into `text`: its memory is that of `most` views, however many items the text holds or however
// long they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/codepage.h"

namespace brevimo {

int ExtractBetweenMarkers(std::string_view text, std::string_view leftMarker,
                          std::string_view rightMarker, std::vector<std::string>& results,
                          bool caseSensitive = false, int maxLength = 0,
                          std::string_view prefix = {}, std::string_view suffix = {},
                          bool includeLeftMarker = false, bool includeRightMarker = false,
                          int startPosition = 0);

int ExtractBetweenMarkersUtf8(std::string_view text, std::string_view leftMarker,
                              std::string_view rightMarker, std::vector<std::string>& results,
                              bool caseSensitive = false);

// The first `most` items (fewer when the collection ends before), in the text's `encoding`.
std::vector<std::string_view> FirstItemsBetweenMarkers(std::string_view text,
                                                       std::string_view leftMarker,
                                                       std::string_view rightMarker,
                                                       Encoding encoding, std::size_t most,
                                                       bool caseSensitive = false);

}  // namespace brevimo
