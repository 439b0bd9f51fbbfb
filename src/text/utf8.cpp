#include "text/utf8.h"

#include "text/bytes.h"

namespace brevimo::utf8 {
namespace {

void AppendEscape(std::string& out, std::string_view prefix, unsigned char value) {
  out += prefix;
  AppendHexByte(out, value, kLowerHexDigits);
}

}  // namespace

bool IsValid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Sequence sequence = Decode(text, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

void ReplaceIllFormed(std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Sequence sequence = Decode(text, i);
    if (!sequence.valid) break;
    i += sequence.length;
  }
  if (i == text.size()) return;
  // From the first ill-formed piece on, the text moves down: a "?" is never longer than the
  // piece it stands for.
  std::size_t out = i;
  while (i < text.size()) {
    const Sequence sequence = Decode(text, i);
    if (sequence.valid) {
      for (std::size_t k = 0; k < sequence.length; ++k) text[out++] = text[i + k];
    } else {
      text[out++] = '?';
    }
    i += sequence.length;
  }
  text.resize(out);
}

namespace {

// The characters that change the direction text is shown in (Unicode's bidirectional formatting
// characters): on a terminal they can make an address read as another.
bool IsBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void AppendCodePointEscape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

}  // namespace

std::string EscapeControls(std::string_view text, EscapeOptions options) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!IsControlByte(text[i])) {
        out += text[i];
      } else if (options.namedLineControls && (c == '\t' || c == '\r' || c == '\n')) {
        out += c == '\t' ? "\\t" : c == '\r' ? "\\r" : "\\n";
      } else {
        AppendEscape(out, "\\x", c);
      }
      ++i;
      continue;
    }
    const Sequence sequence = Decode(text, i);
    if (sequence.valid && sequence.codePoint <= 0x9F) {
      AppendEscape(out, "\\u00", static_cast<unsigned char>(sequence.codePoint));
    } else if (sequence.valid && IsBidiControl(sequence.codePoint)) {
      AppendCodePointEscape(out, sequence.codePoint);
    } else if (!sequence.valid && options.illFormedBytes) {
      for (std::size_t k = 0; k < sequence.length; ++k) {
        AppendEscape(out, "\\x", static_cast<unsigned char>(text[i + k]));
      }
    } else {
      out.append(text, i, sequence.length);
    }
    i += sequence.length;
  }
  return out;
}

}  // namespace brevimo::utf8
