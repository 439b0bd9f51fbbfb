// The history of runs: every address a window or brevimo-cli shortened, kept on this machine.
//
// The file holds one JSON object a line (UTF-8, "\n" after each): the object `brevimo-cli
// --json` prints for the address, with "time" (UTC, "2026-12-18T11:02:03Z") and "source"
// ("window" or "cli") put first.
//
// Contract:
// - Append adds one line under the history's lock (a file beside it, `NAME.lock`: flock on
//   Linux, LockFileEx on Windows), in one write, so that programs recording at once lose nothing
//   and interleave no bytes. The folder and file are made when missing, readable by the user
//   only on Linux (0700, 0600). A line a crash left without its "\n" gets one first, so it is
//   skipped when read and costs no other entry.
// - Past `maxEntries` the oldest entries are dropped, by writing the newest into a new file and
//   renaming it over the old one under the lock. Counting the entries costs a read of the file,
//   so it is done on each append while the file is under kTrimCheckBytes, and beyond that each
//   time the file grows past another multiple of kTrimCheckBytes: a large history may run up to
//   that many bytes over its limit before it is trimmed.
// - ReadNewestFirst (and ReadLinesNewestFirst) hands over each entry, newest first, reading the
// file backwards a block at a
//   time: memory follows the longest line, not the file. Lines that are not a JSON object (a torn
//   write) are skipped. A missing file is an empty history.
// - Rewrite writes each entry back as one line with "time" and "source" first, as Append's lines
//   have them; its other members may come in another order.
// - Failures are HistoryError values with the file's path in their message; nothing throws.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brevimo {

inline constexpr std::uintmax_t kTrimCheckBytes = 256 * 1024;

enum class HistoryErrorKind { kCannotWrite, kCannotRead };

struct HistoryError {
  HistoryErrorKind kind = HistoryErrorKind::kCannotWrite;
  std::string message;  // for people: what failed, on which file, and the system's reason
};

// "2026-12-18T11:02:03Z" for `time`, cut to whole seconds.
std::string HistoryTime(std::chrono::system_clock::time_point time);

// The history line for a run's JSON object `runObject` ("{...}", as --json prints it, without
// its "\n"): "time" and "source" first, then the object's own members, then "\n".
std::string HistoryLine(std::string_view runObject, std::string_view time, std::string_view source);

class HistoryFile {
 public:
  explicit HistoryFile(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& Path() const { return path_; }

  // Adds `line` (one HistoryLine) and trims to `maxEntries` as the contract says.
  std::expected<void, HistoryError> Append(std::string_view line, std::size_t maxEntries) const;
  // Each entry, newest first, until `each` returns false.
  std::expected<void, HistoryError> ReadNewestFirst(
      const std::function<bool(const nlohmann::json& entry)>& each) const;
  // Each line as stored (without its "\n"), newest first, until `each` returns false; empty
  // lines are passed over, torn ones are not: ParseHistoryEntry tells. For a caller that can
  // pass over most lines without parsing them.
  std::expected<void, HistoryError> ReadLinesNewestFirst(
      const std::function<bool(std::string_view line)>& each) const;
  // Every entry passed to `update`, oldest first, and the file written anew with what it made
  // of them (a re-check recording its results), under the lock; torn lines are dropped.
  std::expected<void, HistoryError> Rewrite(
      const std::function<void(nlohmann::json& entry)>& update) const;
  // Every entry gone (the file emptied, under the lock).
  std::expected<void, HistoryError> Clear() const;

 private:
  // Runs `step` under the history's lock; its failure, told as "`what` PATH: reason".
  std::expected<void, HistoryError> Locked(
      std::string_view what, const std::function<std::expected<void, std::string>()>& step) const;

  std::filesystem::path path_;
};

// The entry a line holds; none when it is not a JSON object (a torn write).
std::optional<nlohmann::json> ParseHistoryEntry(std::string_view line);

// The string member `key` of an entry or of one of its links; empty when absent or not a string.
std::string HistoryField(const nlohmann::json& object, const char* key);
// A link's service as people read it: its "name", else its "service" number.
std::string HistoryServiceName(const nlohmann::json& link);

// Whether `entry` has `text` in its address or in one of its links, ASCII letters in either
// case; every entry when `text` is empty.
bool HistoryMatches(const nlohmann::json& entry, std::string_view text);
// Whether `entry` was recorded on `day` ("YYYY-MM-DD", UTC) or later; every entry when empty.
bool HistorySince(const nlohmann::json& entry, std::string_view day);

// The CSV rows of an entry's links, "time,address,service,link,verified" with RFC 4180 quoting
// and CR LF after each row; `verified` is "yes", "no" or empty (not checked).
std::string HistoryCsvRows(const nlohmann::json& entry);
// What a CSV file starts with: a UTF-8 byte-order mark (so that spreadsheets on Windows read
// Chinese right) and the header row.
std::string HistoryCsvHead();

}  // namespace brevimo
