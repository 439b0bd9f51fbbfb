// Byte-text operations on code page 936 texts, and the two that UTF-8 texts need besides.
//
// A text is a byte string in the ANSI code page (code page 936). Positions are 1-based byte
// positions; -1 means "not found". Characters step by the double-byte rule: a byte of 0x80 or
// above together with the byte after it is one character, provided a byte follows; a byte of
// 0x80 or above that ends the text is a character by itself. The lead-byte table of the code
// page is never consulted. Ignore-case folds the ASCII letters only, byte by byte, every byte
// compared included (the trail byte of a double-byte character too), independent of locale.
#pragma once

#include <string>
#include <string_view>

namespace brevimo {

// The length of `text` in bytes.
int TextLength(std::string_view text);

// Position of the first occurrence of `needle` in `haystack`, scanning from `start`; -1 if none.
// The scan begins at byte start - 1 (0 when start is below 1) and advances one character at a
// time, so a needle is never found from the trail byte of a double-byte character counted from
// the scan's beginning. An empty needle gives 1 when at least one byte is scanned, else -1.
int FindText(std::string_view haystack, std::string_view needle, int start, bool ignoreCase);

// FindText for UTF-8 text: the scan advances one byte at a time, since a well-formed needle cannot
// begin inside a well-formed character.
int FindUtf8Text(std::string_view haystack, std::string_view needle, int start, bool ignoreCase);

// At most `length` bytes of `text` from position `start` on. Empty when start is below 1 or past
// the end, or when length is 0 or below. Counts bytes only.
std::string MidText(std::string_view text, int start, int length);

// `text` without the ASCII spaces (0x20) and full-width spaces (0xA1 0xA1) at both ends. Tabs,
// CR, LF and every other character stay. At the end, 0xA1 0xA1 counts only where it forms one
// character as counted from the first character kept.
std::string TrimSpaces(std::string_view text);

// TrimSpaces without the copy: the trimmed part of `text`, valid as long as `text` is.
std::string_view TrimSpacesView(std::string_view text);

// TrimSpacesView for UTF-8 text: the spaces are U+0020 and the full-width U+3000 (0xE3 0x80 0x80,
// the 0xA1 0xA1 of code page 936).
std::string_view TrimUtf8SpacesView(std::string_view text);

}  // namespace brevimo
