// Conversion between UTF-8 and the ANSI code page, which is code page 936 (GBK with the euro
// sign at 0x80). On Linux the conversion goes through iconv (linux/codepage_iconv.cpp), on Windows
// through tables filled from the system's code page 936 (windows/codepage_windows.cpp), whatever
// the system's own ANSI code page is. Both give the same bytes for every input; GBK's user-defined
// areas (which Windows maps to the Private Use Area) are unmapped on both.
//
// Contract:
// - Utf8ToCp936: every character CP936 cannot represent, and every invalid UTF-8 sequence,
//   becomes one "?". Never fails; embedded zero bytes are converted like any other character.
// - Cp936ToUtf8 (for display): every invalid or unmapped byte sequence becomes U+FFFD; nothing
//   is dropped silently. Never fails.
// - Utf8ToAnsi: the input up to its first zero byte, converted as Utf8ToCp936 does, and the
//   output cut at its first zero character; empty input gives the empty text.
// - Encoded(text, from, to): `text` in `to`, converted by one of the two above when `from`
//   differs, else copied as it is.
#pragma once

#include <string>
#include <string_view>

namespace brevimo {

std::string Utf8ToCp936(std::string_view utf8);
std::string Cp936ToUtf8(std::string_view cp936);
std::string Utf8ToAnsi(std::string_view text);

// The encoding a text is in.
enum class Encoding { kCp936, kUtf8 };

inline std::string Encoded(std::string_view text, Encoding from, Encoding to) {
  if (from == to) return std::string(text);
  return to == Encoding::kUtf8 ? Cp936ToUtf8(text) : Utf8ToCp936(text);
}

}  // namespace brevimo
