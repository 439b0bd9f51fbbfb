// brevimo-cli's history modes: --history, --history-csv, --history-recheck, --history-clear.
//
// They read the history file (history/history.h) that the runs record into; they shorten
// nothing. --search and --since pick the entries (HistoryMatches, HistorySince).
// - --history: the entries newest first, streamed through ReadNewestFirst (memory follows the
//   longest entry, not the history). Text: "TIME  ADDRESS", then "  NAME  LINK" for each link,
//   with "  (OUTCOME)" after a link whose check failed; --json: each entry's line as stored.
// - --history-csv FILE: HistoryCsvHead, then HistoryCsvRows of each entry, newest first; FILE
//   "-" is standard output. The file is written anew.
// - --history-recheck: every link of the entries checked again (linkcheck/link_check.h, the
//   run's check with the settings' proxy, CAs and --timeout; a few checks at once, at most
//   HttpLimits::maxPerHost with one server, or the maxConnections of the catalogue's service of
//   the link's name, as in a run). One line per link that is not verified now:
//   "ADDRESS  SERVICE  LINK  OUTCOME". Then HistoryFile::Rewrite records the outcomes: each
//   rechecked entry, found again by its time, source and address, gets "rechecked" (the time of
//   the recheck) and each link "verified" and, when not verified, "check"; entries recorded
//   meanwhile are kept as they are. Exit status 0 when every link is verified, 1 otherwise.
// - --history-clear: the history emptied, nothing asked.
// A history that cannot be read or written, or standard output or FILE that cannot be written,
// gives the input/output status (3) with a message.
#pragma once

#include <iosfwd>

#include "options.h"
#include "output.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"

namespace brevimo::cli {

// `path`: the history file, not empty.
int RunHistoryMode(const std::filesystem::path& path, const Catalogue& catalogue,
                   const Settings& settings, const CliOptions& options, Output& out,
                   std::ostream& err);

}  // namespace brevimo::cli
