/*
 * Stamps an address's run object with the current time and appends it to the history file.
 */
#include "run_history.h"

#include <chrono>

#include "cli/cli_text.h"
#include "options.h"

namespace brevimo::cli {

void RunHistory::Record(const std::string& runObject, std::ostream& err) {
  const auto appended = file_.Append(
      HistoryLine(runObject, HistoryTime(std::chrono::system_clock::now()), "cli"), maxEntries_);
  // Only a failed append reaches the exchange, which lets one thread through to the message.
  if (appended || told_.exchange(true)) return;
  err << kProgram << ": " << Label(appended.error().message) << "\n" << std::flush;
}

}  // namespace brevimo::cli
