// Each address's run recorded in the history file (history/history.h), with source "cli": the
// JSON object --json prints for it. A history that cannot be written is told once per
// invocation, on the standard error of the address that found it, and changes nothing else: the
// output and the exit status stay what they would be. Safe to use from several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>

#include "history/history.h"

namespace brevimo::cli {

class RunHistory {
 public:
  RunHistory(HistoryFile file, std::size_t maxEntries)
      : file_(std::move(file)), maxEntries_(maxEntries) {}

  void Record(const std::string& runObject, std::ostream& err);

 private:
  HistoryFile file_;
  std::size_t maxEntries_;
  std::atomic<bool> told_{false};
};

}  // namespace brevimo::cli
