#include "shortening/input_encoding.h"

#include <cstddef>

#include "text/bytes.h"
#include "text/idna.h"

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

bool HasHttpScheme(std::string_view text) {
  return StartsWithIgnoringCase(text, "http://") || StartsWithIgnoringCase(text, "https://");
}

// Appends `text` with every byte outside ASCII and every space as %XX.
void AppendUriEscaped(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c == ' ') {
      out += '%';
      AppendHexByte(out, c);
    } else {
      out += ch;
    }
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

std::expected<std::string, std::string> UriForm(std::string_view address) {
  std::string uri;
  uri.reserve(address.size() * 3 + 8);
  if (StartsWithIgnoringCase(address, "https://")) {
    uri = "https://";
    address.remove_prefix(8);
  } else {
    uri = "http://";
    if (StartsWithIgnoringCase(address, "http://")) address.remove_prefix(7);
  }
  std::string_view authority = address.substr(0, address.find_first_of("/?#"));
  const std::string_view rest = address.substr(authority.size());
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    AppendUriEscaped(uri, authority.substr(0, at + 1));
    authority.remove_prefix(at + 1);
  }
  // The port begins at the last ':', after the ']' of an IP literal.
  const std::size_t portAt =
      authority.starts_with('[') ? authority.find(':', authority.find(']')) : authority.rfind(':');
  const std::string_view host = authority.substr(0, portAt);
  const std::string_view port = authority.substr(host.size());
  if (host.starts_with('[')) {
    AppendUriEscaped(uri, host);
  } else {
    const auto ascii = HostToAscii(host);
    if (!ascii) return std::unexpected("host not valid IDNA");
    AppendUriEscaped(uri, *ascii);
  }
  AppendUriEscaped(uri, port);
  AppendUriEscaped(uri, rest);
  return uri;
}

PreparedInput PrepareInput(std::string_view input) {
  std::string trimmed = TrimInput(input);
  PreparedInput prepared;
  prepared.hasScheme = HasHttpScheme(trimmed);
  prepared.encoded = FormEncode(trimmed);
  if (auto uri = UriForm(trimmed)) {
    prepared.uri = FormEncode(*uri);
    prepared.address = std::move(*uri);
  } else {
    prepared.uri = std::unexpected(std::move(uri.error()));
  }
  prepared.trimmed = std::move(trimmed);
  return prepared;
}

}  // namespace brevimo
