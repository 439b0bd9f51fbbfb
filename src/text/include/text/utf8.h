// UTF-8 text: checking it, reading it one sequence at a time, writing code points, and showing it
// on a terminal or in a message. Well-formed means as Unicode defines it: no overlong forms, no
// surrogates (U+D800 to U+DFFF), nothing above U+10FFFF. Pure, no locale.
//
// Contract:
// - utf8::Decode(text, at): the sequence that starts at text[at] (at < text.size()): its length,
//   whether it is well formed and, when it is, its code point. An ill-formed sequence's length is
//   that of its maximal subpart, at least 1: the bytes that could still have begun a well-formed
//   sequence (a lead byte and the continuation bytes that fit it), so the byte after it starts a
//   sequence afresh. The code page 936 converters of every platform replace exactly these pieces.
// - utf8::IsValid(text): the whole text is well-formed UTF-8 (the empty text is).
// - utf8::ReplaceIllFormed(text): each maximal ill-formed subpart becomes one "?", in place, as
//   the conversion to code page 936 replaces it; a well-formed text is only read.
// - utf8::Append(out, codePoint): appends the UTF-8 form of a code point up to U+10FFFF. A
//   surrogate gets the three bytes of its position, which IsValid refuses: a lone UTF-16
//   surrogate stays an ill-formed piece of the text instead of vanishing.
// - utf8::EscapeControls(text, options): the text fit for a terminal or a one-line message. C0
//   control bytes and DEL become \xHH, the C1 controls (U+0080 to U+009F, written in UTF-8)
//   \u00HH, and the bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A to
//   U+202E, U+2066 to U+2069), which can make one address look like another, \uHHHH, with
//   lower-case hex digits; everything else stays as it is. The options name TAB, CR
//   and LF (\t, \r, \n) and show each byte of an ill-formed sequence as \xHH.
// Decode and Append are inline: the code page converters call them for every character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brevimo::utf8 {

struct Sequence {
  std::size_t length;      // at least 1
  bool valid;              // well formed
  char32_t codePoint = 0;  // when valid
};

constexpr Sequence Decode(std::string_view text, std::size_t at = 0) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true, lead};
  std::size_t trailing = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // allowed range of the first continuation byte
  char32_t codePoint = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // excludes overlong forms
    if (lead == 0xED) high = 0x9F;  // excludes surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // excludes overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};  // continuation byte, C0, C1 or F5-FF
  }
  for (std::size_t k = 1; k <= trailing; ++k) {
    if (at + k >= text.size()) return {k, false};
    const unsigned char b = byte(k);
    const bool inRange = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!inRange) return {k, false};
    codePoint = (codePoint << 6) | (b & 0x3F);
  }
  return {trailing + 1, true, codePoint};
}

bool IsValid(std::string_view text);

void ReplaceIllFormed(std::string& text);

inline void Append(std::string& out, char32_t codePoint) {
  const char32_t c = codePoint;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

struct EscapeOptions {
  bool namedLineControls = false;  // TAB, CR and LF as \t, \r and \n instead of \x09, \x0d, \x0a
  bool illFormedBytes = false;     // each byte of an ill-formed sequence as \xHH, not as it is
};

std::string EscapeControls(std::string_view text, EscapeOptions options = {});

}  // namespace brevimo::utf8
