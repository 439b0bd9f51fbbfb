// The JSON object of one address's run: what `brevimo-cli --json` prints for the address and
// what the history keeps of a run, whichever program made it.
//
//   {"address": A, "links": [{"service": N, "link": L, "name": S, "verified": B, "check": WHY,
//    "qr": FILE}, ...], "failures": [{"service": N, "reason": R, "name": S, "landsOn": L}, ...]}
//
// "verified" only for a checked link, "check" only for one the check did not verify, "qr" only
// for a link whose QR code file was written, "landsOn" only for a link left out because it leads
// elsewhere. Texts are UTF-8; bytes that are not become U+FFFD. No line end follows the object.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "shortening/failure.h"
#include "shortening/shortening_run.h"

namespace brevimo {

// A service that gave no link, as the object names it.
struct RunFailure {
  int service = 0;
  std::string name;
  std::string reason;                     // as the run states it: "connection stalled"
  FailureKind kind = FailureKind::kNone;  // what a summary counts: "timed out"
  std::string landsOn;                    // a link that leads elsewhere: where
};

RunFailure RunFailureOf(const ServiceReport& report);

// Writes the object for the reports that gave a line (`links`, in order) and the failures.
// Each link's line is taken out of its report, which holds none afterwards: a link may be tens
// of MiB and is streamed rather than copied. `qrFiles` is empty or holds one file per link
// (empty for a link without one).
void WriteRunObject(std::ostream& stream, std::string_view address, std::span<ServiceReport> links,
                    std::span<const std::string> qrFiles, std::span<const RunFailure> failures);

// The object of a run from every report it made, in any order of outcome (a window's run).
std::string RunObject(std::string_view address, std::span<const ServiceReport> reports);

// `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string JsonText(std::string_view text);

}  // namespace brevimo
