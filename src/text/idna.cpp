// HostToAscii's part that both platforms share: ASCII hosts, which no library is asked about, and
// the host-name rule every ASCII form must meet, whichever library made it.
#include "text/idna.h"

#include "idna_platform.h"
#include "text/bytes.h"
#include "text/utf8.h"

namespace brevimo {
namespace {

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxHost = 253;  // without the root's final dot

bool IsLdh(char c) { return (c >= 'a' && c <= 'z') || IsAsciiDigit(c) || c == '-'; }

// STD3's rule for host names, on an ASCII form: labels of letters, digits and hyphens, 1 to 63
// long, none beginning or ending with a hyphen; a final dot (the root) allowed.
bool IsHostName(std::string_view ascii) {
  if (!ascii.empty() && ascii.back() == '.') ascii.remove_suffix(1);
  if (ascii.empty() || ascii.size() > kMaxHost) return false;
  while (true) {
    const std::size_t dot = ascii.find('.');
    const std::string_view label = ascii.substr(0, dot);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-')
      return false;
    for (const char c : label) {
      if (!IsLdh(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    ascii.remove_prefix(dot + 1);
  }
}

}  // namespace

std::expected<std::string, std::string> HostToAscii(std::string_view host) {
  std::string lowered = AsciiLowered(std::string(host));
  if (IsAscii(lowered)) return lowered;
  if (!utf8::IsValid(lowered)) return std::unexpected("not UTF-8");
  std::expected<std::string, std::string> ascii = platform::HostToAsciiByLibrary(lowered);
  if (ascii && !IsHostName(*ascii)) {
    return std::unexpected("not a host name (" + *ascii + "): labels of letters, digits and '-'");
  }
  return ascii;
}

}  // namespace brevimo
