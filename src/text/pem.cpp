#include "text/pem.h"

#include <cstdint>
#include <optional>
#include <string>

#include "text/bytes.h"

namespace brevimo {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

bool IsBase64Letter(char c) { return IsAsciiAlnum(c) || c == '+' || c == '/'; }

// Base64 broken over lines: white space between the groups is dropped, '=' only as padding.
bool IsBase64Body(std::string_view body) {
  std::size_t letters = 0, padding = 0;
  for (char c : body) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
    } else if (!IsBase64Letter(c) || padding > 0) {
      return false;
    } else {
      ++letters;
    }
  }
  return letters > 0 && padding <= 2 && (letters + padding) % 4 == 0;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;  // '/': IsBase64Body let nothing else through
}

// The bytes of a body that IsBase64Body took.
std::string Base64Decoded(std::string_view body) {
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : body) {
    if (!IsBase64Letter(c)) continue;  // white space and padding
    bits = (bits << 6) | static_cast<std::uint32_t>(Base64Value(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

// One DER element at the front of `der`: its tag, and its contents taken off `der`.
struct DerElement {
  unsigned char tag;
  std::string_view contents;
};

std::optional<DerElement> TakeElement(std::string_view& der) {
  if (der.size() < 2) return std::nullopt;
  const auto tag = static_cast<unsigned char>(der[0]);
  auto first = static_cast<unsigned char>(der[1]);
  std::size_t length = first, head = 2;
  if (first & 0x80) {
    const std::size_t lengthBytes = first & 0x7F;
    if (lengthBytes == 0 || lengthBytes > 4 || der.size() < 2 + lengthBytes) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i)
      length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
    head += lengthBytes;
  }
  if (der.size() - head < length) return std::nullopt;
  DerElement element{tag, der.substr(head, length)};
  der.remove_prefix(head + length);
  return element;
}

// The shape of an X.509 certificate (RFC 5280, section 4.1): a SEQUENCE of the to-be-signed
// SEQUENCE (beginning with its [0] version or its INTEGER serial number), the algorithm's
// SEQUENCE and the signature's BIT STRING, with nothing before, between or after.
bool IsCertificate(std::string_view der) {
  const auto certificate = TakeElement(der);
  if (!certificate || certificate->tag != 0x30 || !der.empty()) return false;
  std::string_view inside = certificate->contents;
  const auto tbs = TakeElement(inside);
  const auto algorithm = TakeElement(inside);
  const auto signature = TakeElement(inside);
  if (!tbs || !algorithm || !signature || !inside.empty()) return false;
  if (tbs->tag != 0x30 || algorithm->tag != 0x30 || signature->tag != 0x03) return false;
  return !tbs->contents.empty() && (tbs->contents[0] == '\xA0' || tbs->contents[0] == 0x02);
}

}  // namespace

PemCertificates FindPemCertificates(std::string_view text) {
  PemCertificates found;
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at)) {
    const std::size_t body = at + kBegin.size();
    const std::size_t end = text.find(kEnd, body);
    if (end == std::string_view::npos) {
      found.malformed = true;
      break;
    }
    const std::string_view base64 = text.substr(body, end - body);
    if (IsBase64Body(base64) && IsCertificate(Base64Decoded(base64))) {
      found.blocks.push_back(text.substr(at, end + kEnd.size() - at));
    } else {
      found.malformed = true;
    }
    at = end + kEnd.size();
  }
  return found;
}

}  // namespace brevimo
