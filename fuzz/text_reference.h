// Plain reference implementations of the byte-text operations and of marker extraction,
// written straight from their rules with no attempt at speed. The fuzz targets and tests
// compare the real implementations against these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brevimo::reference {

inline bool BytesEqual(unsigned char a, unsigned char b, bool ignoreCase) {
  if (a == b) return true;
  if (!ignoreCase) return false;
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return lower(a) == lower(b);
}

inline int FindText(std::string_view hay, std::string_view needle, int start, bool ignoreCase) {
  long n = static_cast<long>(hay.size());
  long m = static_cast<long>(needle.size());
  long b = static_cast<long>(start) - 1;
  if (b < 0) b = 0;
  if (m == 0) return b < n ? 1 : -1;
  for (long p = b; n - p >= m;) {
    bool equal = true;
    for (long i = 0; i < m && equal; ++i) {
      equal = BytesEqual(static_cast<unsigned char>(hay[p + i]),
                         static_cast<unsigned char>(needle[i]), ignoreCase);
    }
    if (equal) return static_cast<int>(p + 1);
    p += (static_cast<unsigned char>(hay[p]) >= 0x80 && p + 1 < n) ? 2 : 1;
  }
  return -1;
}

inline std::string MidText(std::string_view text, int start, int length) {
  if (start < 1 || start > static_cast<long>(text.size()) || length <= 0) return {};
  return std::string(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length)));
}

inline std::string TrimSpaces(std::string_view text) {
  size_t i = 0;
  while (true) {
    if (i < text.size() && text[i] == ' ') {
      i += 1;
    } else if (i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xA1 &&
               static_cast<unsigned char>(text[i + 1]) == 0xA1) {
      i += 2;
    } else {
      break;
    }
  }
  // Walk the characters from the first one kept; remember where the last run of spaces began.
  size_t end = text.size();
  size_t runStart = std::string_view::npos;
  for (size_t p = i; p < text.size();) {
    size_t width = (static_cast<unsigned char>(text[p]) >= 0x80 && p + 1 < text.size()) ? 2 : 1;
    bool space = (width == 1 && text[p] == ' ') ||
                 (width == 2 && static_cast<unsigned char>(text[p]) == 0xA1 &&
                  static_cast<unsigned char>(text[p + 1]) == 0xA1);
    if (space) {
      if (runStart == std::string_view::npos) runStart = p;
    } else {
      runStart = std::string_view::npos;
    }
    p += width;
  }
  if (runStart != std::string_view::npos) end = runStart;
  return std::string(text.substr(i, end - i));
}

inline int ExtractBetweenMarkers(std::string_view text, std::string_view left,
                                 std::string_view right, std::vector<std::string>& results,
                                 bool caseSensitive, int maxLength, std::string_view prefix,
                                 std::string_view suffix, bool includeLeft, bool includeRight,
                                 int startPosition) {
  results.clear();
  if (left.empty() || right.empty()) return 0;
  bool ignoreCase = !caseSensitive;
  int start = startPosition;
  while (true) {
    int leftPos = FindText(text, left, start, ignoreCase);
    int rightPos = FindText(text, right, leftPos + static_cast<int>(left.size()), ignoreCase);
    if (leftPos < 1 || rightPos < 1) break;
    int itemStart = leftPos + static_cast<int>(left.size());
    std::string trimmed = TrimSpaces(MidText(text, itemStart, rightPos - itemStart));
    if (trimmed.empty()) break;
    if (maxLength != 0 && static_cast<int>(trimmed.size()) > maxLength) break;
    std::string item = std::string(prefix) + trimmed + std::string(suffix);
    if (includeLeft) item = std::string(left) + item;
    if (includeRight) item += std::string(right);
    results.push_back(std::move(item));
    start = rightPos;
  }
  return static_cast<int>(results.size());
}

}  // namespace brevimo::reference
