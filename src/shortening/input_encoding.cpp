#include "shortening/input_encoding.h"

#include <cstddef>

#include "net/codepage.h"

namespace brevimo {
namespace {

bool IsAsciiSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the white-space character at `i` (1 or 2 bytes), or 0 when there is none.
std::size_t SpaceAt(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (IsAsciiSpace(c)) return 1;
  if (c == 0xA1 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA1) {
    return 2;
  }
  return 0;
}

bool IsUnreserved(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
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

bool StartsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

std::string TrimInput(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t space = SpaceAt(text, begin);
    if (space == 0) break;
    begin += space;
  }
  // Step by characters from the first one kept, remembering where the last non-space one ends.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const std::size_t space = SpaceAt(text, i);
    if (space != 0) {
      i += space;
      continue;
    }
    const bool doubleByte = static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size();
    i += doubleByte ? 2 : 1;
    end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string FormEncode(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(utf8.size() * 3);
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

PreparedInput PrepareInput(std::string_view input) {
  const std::string trimmed = TrimInput(input);
  PreparedInput prepared;
  prepared.hasScheme =
      StartsWithIgnoringCase(trimmed, "http://") || StartsWithIgnoringCase(trimmed, "https://");
  prepared.encoded = FormEncode(Cp936ToUtf8(trimmed));
  return prepared;
}

}  // namespace brevimo
