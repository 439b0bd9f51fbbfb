// HostToAscii's library on Linux: libidn2, with UTS #46's non-transitional mapping on
// NFC-normalised input (the flags libidn2 recommends for agreeing with other software, browsers
// among them), then IDNA2008's checks of every label that is not ASCII.
#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "idna_platform.h"

namespace brevimo::platform {

std::expected<std::string, std::string> HostToAsciiByLibrary(std::string_view host) {
  const std::string input(host);  // libidn2 reads up to a zero byte
  char* output = nullptr;
  const int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  const std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  if (rc != IDN2_OK) return std::unexpected(idn2_strerror(rc));
  return std::string(output);
}

}  // namespace brevimo::platform
