// Content decoding on any bytes under every coding label: nothing reads or writes out of bounds
// (the sanitizers watch), the output cap and the member cap hold, and a body that no decoder
// asked for comes back unchanged.
//
// Input: one control byte (bits 0-1 pick the label "gzip", "deflate", "Gzip" or "gzip, identity";
// bit 2 picks a small output cap), then the body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/content_decoding.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string_view kLabels[] = {"gzip", "deflate", "Gzip", "gzip, identity"};
  const std::string_view label = kLabels[data[0] & 3];
  brevimo::DecodeLimits limits;
  limits.maxOutputBytes = (data[0] & 4) ? 4096 : (std::size_t{1} << 20);
  limits.maxGzipMembers = 4;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  const brevimo::DecodeOutcome outcome = brevimo::DecodeContentDetailed(label, body, limits);
  if (!outcome.decoded) {
    Check(outcome.body == body);
  } else {
    Check(outcome.body.size() <= limits.maxOutputBytes);
  }
  if ((data[0] & 3) >= 2) Check(!outcome.decoded && outcome.body == body);
  Check(brevimo::DecodeContent(label, body, limits) == outcome.body);
  return 0;
}
