// brevimo-cli --check-services: which of the services a run asks still give a link.
//
// Every service in the catalogue is asked at once, each on a thread of its own, with one fixed
// test address (kCheckAddress); each gets the settings' limits, proxy and CA certificates. Then
// one line per service in catalogue order: "NAME  ok  LINK  MS ms" (MS: that service's own time,
// from its request to its evaluated answer) or "NAME  failed  REASON"; with --json one object a
// line: {"service": N, "name": NAME, "ok": true, "link": LINK, "ms": MS} or {"service": N,
// "name": NAME, "ok": false, "reason": REASON}, in that order of keys. Names and reasons are
// escaped as the other outputs escape them. Exit status 0 when every service gave a link, 1
// otherwise, 3 when standard output could not be written.
#pragma once

#include <iosfwd>

#include "options.h"
#include "output.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"

namespace brevimo::cli {

int CheckServices(const Catalogue& catalogue, const Settings& settings, const CliOptions& options,
                  Output& out, std::ostream& err);

}  // namespace brevimo::cli
