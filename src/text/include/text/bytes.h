// Small byte-string helpers shared by every room: control bytes, ASCII classes and case folding,
// case-insensitive comparison, trimming and hex digits. They look at ASCII only and never at a
// locale, so they give the same answer for UTF-8 and code page 936 texts alike: a byte of 0x80 or
// above is never a letter, a digit, white space or a control byte, and folds to itself.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace brevimo {

// A C0 control byte (below 0x20) or DEL.
constexpr bool IsControlByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

constexpr bool HasControlByte(std::string_view text) {
  // A lambda rather than the function itself, so that the compiler inlines the test.
  return std::any_of(text.begin(), text.end(), [](char c) { return IsControlByte(c); });
}

// True when every byte of `text` is below 0x80.
constexpr bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLetter(char c) { return IsAsciiUpper(c) || (c >= 'a' && c <= 'z'); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }

constexpr char AsciiLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with its ASCII capitals made small; every other byte as it was.
inline std::string AsciiLowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), AsciiLower);
  return text;
}

// True when `a` and `b` are equal, the ASCII letters taken in either case.
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// True when `text` begins with `prefix`, the ASCII letters taken in either case.
constexpr bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// `text` without the bytes of `set` at both of its ends.
constexpr std::string_view TrimBytes(std::string_view text, std::string_view set) {
  const std::size_t begin = text.find_first_not_of(set);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(set) - begin + 1);
}

// `text` without the ASCII spaces, tabs, CRs and LFs at both of its ends. A plain loop, since
// TrimBytes would search its set once for every byte, and this one trims every header line.
constexpr std::string_view TrimAsciiWhiteSpace(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";
inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";

// Appends the two hex digits of `byte`, taken from `digits` (kUpperHexDigits or kLowerHexDigits).
inline void AppendHexByte(std::string& out, unsigned char byte,
                          std::string_view digits = kUpperHexDigits) {
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

// The value of a hex digit in either case, or -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  const char lower = AsciiLower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

}  // namespace brevimo
