#include "shortening/input_encoding.h"

#include <cstddef>

#include "text/bytes.h"

namespace brevimo {
namespace {

constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";  // U+3000 in UTF-8

// The length of the white-space character that `text` begins with (1 or 3 bytes), or 0.
std::size_t LeadingSpace(std::string_view text) {
  if (text.empty()) return 0;
  const char c = text.front();
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
  return text.starts_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

// The length of the white-space character that `text` ends with (1 or 3 bytes), or 0. UTF-8
// continuation bytes never stand for a character of their own, so the suffix test is exact.
std::size_t TrailingSpace(std::string_view text) {
  if (text.empty()) return 0;
  const char c = text.back();
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
  return text.ends_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

bool IsUnreserved(unsigned char c) {
  if (IsAsciiAlnum(static_cast<char>(c))) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case '/':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string TrimInput(std::string_view text) {
  while (const std::size_t n = LeadingSpace(text)) text.remove_prefix(n);
  while (const std::size_t n = TrailingSpace(text)) text.remove_suffix(n);
  return std::string(text);
}

std::string FormEncode(std::string_view utf8) {
  std::string encoded;
  encoded.reserve(utf8.size() * 3);
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      encoded += ch;
    } else {
      encoded += '%';
      AppendHexByte(encoded, c);
    }
  }
  return encoded;
}

PreparedInput PrepareInput(std::string_view input) {
  const std::string trimmed = TrimInput(input);
  PreparedInput prepared;
  prepared.hasScheme =
      StartsWithIgnoringCase(trimmed, "http://") || StartsWithIgnoringCase(trimmed, "https://");
  prepared.encoded = FormEncode(trimmed);
  return prepared;
}

}  // namespace brevimo
