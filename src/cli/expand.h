// brevimo-cli --expand: where short links lead, of any origin.
//
// Each link (the arguments, else standard input one a line, blank lines skipped) is followed hop
// by hop (linkcheck/link_check.h, ExpandLink) with the settings' proxy and CA certificates and the
// time limits of --timeout. Text: the final address, one line per link, or nothing for a link that
// reached none, whose reason goes to standard error ("brevimo-cli: LINK: redirect loop").
// --verbose writes each hop to standard error ("301 https://is.gd/abc -> https://example.com/a")
// and says so when a chain passes through more than one shortener. --json: one object a line,
// {"link": L, "hops": [{"status": 301, "location": URL}], "final": URL or null, "shorteners": N}
// with "reason" when no final address was reached. `shorteners` counts the hops that answered on
// the host of a service in the catalogue. Exit status 0 when every link reached a final address,
// 1 otherwise, 3 when standard output could not be written.
#pragma once

#include <iosfwd>

#include "options.h"
#include "output.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"

namespace brevimo::cli {

int ExpandLinks(const Catalogue& catalogue, const Settings& settings, const CliOptions& options,
                Output& out, std::istream& in, std::ostream& err);

}  // namespace brevimo::cli
