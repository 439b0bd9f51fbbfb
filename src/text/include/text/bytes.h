// Small byte-string helpers shared by every layer. They look at ASCII only and never at a
// locale, so they give the same answer for UTF-8 and code page 936 texts alike.
#pragma once

#include <algorithm>
#include <string_view>

namespace brevimo {

// A C0 control byte (below 0x20) or DEL.
constexpr bool IsControlByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

constexpr bool HasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), IsControlByte);
}

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `text` begins with `lowerPrefix`, the ASCII letters of `text` taken in either case.
constexpr bool StartsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
  return text.size() >= lowerPrefix.size() &&
         std::equal(lowerPrefix.begin(), lowerPrefix.end(), text.begin(),
                    [](char want, char have) { return want == AsciiLower(have); });
}

// `text` without the ASCII spaces, tabs, CRs and LFs at both of its ends.
constexpr std::string_view TrimAsciiWhiteSpace(std::string_view text) {
  constexpr std::string_view kWhite = " \t\r\n";
  const std::size_t begin = text.find_first_not_of(kWhite);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kWhite) - begin + 1);
}

}  // namespace brevimo
