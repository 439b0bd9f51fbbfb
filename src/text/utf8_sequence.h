// ScanUtf8: the length of one UTF-8 sequence and whether it is well formed, as Unicode defines
// well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). For an ill-formed
// sequence the length is that of its maximal subpart (at least 1): the bytes that could still
// have begun a valid sequence. Shared by the code page 936 converters of every platform, so they
// replace exactly the same pieces.
#pragma once

#include <cstddef>

namespace brevimo::utf8 {

struct Sequence {
  std::size_t length;
  bool valid;
};

// The sequence that starts at data[i], of the n bytes in data (i < n).
inline Sequence ScanUtf8(const unsigned char* data, std::size_t i, std::size_t n) {
  const unsigned char lead = data[i];
  if (lead < 0x80) return {1, true};
  std::size_t trailing = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // allowed range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead == 0xE0) {
    trailing = 2;
    low = 0xA0;  // excludes overlong forms
  } else if (lead == 0xED) {
    trailing = 2;
    high = 0x9F;  // excludes surrogates
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    trailing = 2;
  } else if (lead == 0xF0) {
    trailing = 3;
    low = 0x90;  // excludes overlong forms
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    trailing = 3;
  } else if (lead == 0xF4) {
    trailing = 3;
    high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};  // continuation byte, C0, C1 or F5-FF
  }
  for (std::size_t k = 1; k <= trailing; ++k) {
    if (i + k >= n) return {k, false};
    const unsigned char b = data[i + k];
    const bool inRange = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!inRange) return {k, false};
  }
  return {trailing + 1, true};
}

}  // namespace brevimo::utf8
