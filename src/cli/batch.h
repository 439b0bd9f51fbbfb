// The addresses of one brevimo-cli invocation: each run and written out as it goes, one at a time
// or, with --jobs N, up to N at once on threads of their own, their output still whole and in
// input order.
#pragma once

#include <iosfwd>

#include "cli/cli.h"
#include "options.h"
#include "output.h"
#include "run_history.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"

namespace brevimo::cli {

// The options every run of this invocation takes: the time limits of --timeout, --parallel, and
// the settings' CA certificates and proxy.
RunOptions RunOptionsFor(const Settings& settings, const CliOptions& options);

// Shortens the addresses `options` names or, without any, each line of `in` as soon as it is
// read (a line that cannot be an address is refused with a message). With `qrFolder` (--qr-dir,
// made already) each link's QR code is written there; a file that cannot be written stops the
// invocation as a failed write to standard output does. With `history` each address's run is
// recorded there. Returns the exit status.
int ShortenAddresses(const Catalogue& catalogue, const Settings& settings,
                     const CliOptions& options, Output& out, std::istream& in, std::ostream& err,
                     const CliEnvironment& environment, QrFolder* qrFolder = nullptr,
                     RunHistory* history = nullptr);

}  // namespace brevimo::cli
