#include "text/pem.h"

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
    if (IsBase64Body(text.substr(body, end - body))) {
      found.blocks.push_back(text.substr(at, end + kEnd.size() - at));
    } else {
      found.malformed = true;
    }
    at = end + kEnd.size();
  }
  return found;
}

}  // namespace brevimo
