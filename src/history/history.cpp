#include "history/history.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <vector>

#include "history_platform.h"
#include "text/text_ops.h"

namespace brevimo {
namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

HistoryError Failure(HistoryErrorKind kind, std::string_view what,
                     const std::filesystem::path& path, std::string_view reason) {
  return {kind, std::string(what) + " " + PathText(path) + ": " + std::string(reason)};
}

std::filesystem::path LockPath(const std::filesystem::path& path) {
  std::filesystem::path lock = path;
  lock += ".lock";
  return lock;
}

std::filesystem::path NewPath(const std::filesystem::path& path) {
  std::filesystem::path fresh = path;
  fresh += ".new";
  return fresh;
}

std::uintmax_t SizeOf(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Whether the file's last byte is something other than "\n": a line cut short by a crash.
bool EndsInTornLine(const std::filesystem::path& path, std::uintmax_t size) {
  if (size == 0) return false;
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(size - 1));
  char last = '\n';
  return in.get(last) && last != '\n';
}

// The offset at which the newest `keep` lines begin, when the file holds more; none otherwise.
std::optional<std::uintmax_t> StartOfNewest(const std::filesystem::path& path, std::size_t keep) {
  std::ifstream in(path, std::ios::binary);
  std::deque<std::uintmax_t> ends;  // offsets just past each "\n", the newest keep + 1 only
  std::vector<char> block(kBlockBytes);
  std::uintmax_t offset = 0;
  std::size_t lines = 0;
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    const auto got = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < got; ++i) {
      if (block[i] != '\n') continue;
      ++lines;
      ends.push_back(offset + i + 1);
      if (ends.size() > keep + 1) ends.pop_front();
    }
    offset += got;
  }
  if (lines <= keep) return std::nullopt;
  // The line after the (lines - keep)th "\n" is the oldest kept.
  return ends[ends.size() - keep - 1];
}

// Writes the file anew with what `write` puts: into NAME.new (made the user's alone), then renamed
// over it.
std::expected<void, std::string> WriteAnew(const std::filesystem::path& path,
                                           const std::function<bool(std::ofstream&)>& write) {
  const std::filesystem::path fresh = NewPath(path);
  std::error_code ignored;
  std::filesystem::remove(fresh, ignored);
  if (auto made = history_platform::AppendToFile(fresh, ""); !made) return made;
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    if (!write(out) || !out.flush()) {
      std::filesystem::remove(fresh, ignored);
      return std::unexpected(std::string("cannot write ") + PathText(fresh));
    }
  }
  return history_platform::MoveOver(fresh, path);
}

std::expected<void, std::string> Trim(const std::filesystem::path& path, std::size_t keep) {
  const std::optional<std::uintmax_t> start = StartOfNewest(path, keep);
  if (!start) return {};
  return WriteAnew(path, [&](std::ofstream& out) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(*start));
    out << in.rdbuf();
    return static_cast<bool>(out);
  });
}

// An entry as a line of the file: "time" and "source" first, as HistoryLine puts them.
std::string EntryLine(nlohmann::json entry) {
  const std::string time = HistoryField(entry, "time");
  const std::string source = HistoryField(entry, "source");
  entry.erase("time");
  entry.erase("source");
  return HistoryLine(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), time,
                     source);
}

void AppendCsvField(std::string& row, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    row += field;
    return;
  }
  row += '"';
  for (const char c : field) {
    if (c == '"') row += '"';
    row += c;
  }
  row += '"';
}

}  // namespace

std::string HistoryTime(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss clock(seconds - days);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string HistoryLine(std::string_view runObject, std::string_view time,
                        std::string_view source) {
  std::string line = "{\"time\": " + nlohmann::json(time).dump() +
                     ", \"source\": " + nlohmann::json(source).dump();
  std::string_view rest = runObject.substr(std::min<std::size_t>(1, runObject.size()));
  const std::size_t first = rest.find_first_not_of(" \t");
  if (first != std::string_view::npos && rest[first] != '}') line += ", ";
  line += rest;
  line += '\n';
  return line;
}

std::expected<void, HistoryError> HistoryFile::Append(std::string_view line,
                                                      std::size_t maxEntries) const {
  if (auto made = history_platform::MakeFolder(path_.parent_path()); !made) {
    return std::unexpected(
        Failure(HistoryErrorKind::kCannotWrite, "cannot make the folder of", path_, made.error()));
  }
  return Locked("cannot write the history", [&]() -> std::expected<void, std::string> {
    const std::uintmax_t before = SizeOf(path_);
    std::string bytes;
    if (EndsInTornLine(path_, before)) bytes += '\n';
    bytes += line;
    if (auto appended = history_platform::AppendToFile(path_, bytes); !appended) return appended;
    const std::uintmax_t after = before + bytes.size();
    if (after < kTrimCheckBytes || before / kTrimCheckBytes != after / kTrimCheckBytes) {
      return Trim(path_, maxEntries);
    }
    return {};
  });
}

std::expected<void, HistoryError> HistoryFile::Locked(
    std::string_view what, const std::function<std::expected<void, std::string>()>& step) const {
  if (auto done = history_platform::WithFileLock(LockPath(path_), step); !done) {
    return std::unexpected(Failure(HistoryErrorKind::kCannotWrite, what, path_, done.error()));
  }
  return {};
}

std::expected<void, HistoryError> HistoryFile::ReadNewestFirst(
    const std::function<bool(const nlohmann::json& entry)>& each) const {
  return ReadLinesNewestFirst([&](std::string_view line) {
    const std::optional<nlohmann::json> entry = ParseHistoryEntry(line);
    return !entry || each(*entry);
  });
}

std::expected<void, HistoryError> HistoryFile::ReadLinesNewestFirst(
    const std::function<bool(std::string_view line)>& each) const {
  std::error_code error;
  if (!std::filesystem::exists(path_, error)) return {};
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    return std::unexpected(
        Failure(HistoryErrorKind::kCannotRead, "cannot read the history", path_, "cannot open it"));
  }
  in.seekg(0, std::ios::end);
  std::uintmax_t end = static_cast<std::uintmax_t>(in.tellg());
  std::string tail;  // the bytes after the last "\n" seen so far, oldest first
  std::vector<char> block;
  // Hands over the line `line` unless it is empty; false when `each` wants no more.
  const auto give = [&](std::string_view line) { return line.empty() || each(line); };
  while (end > 0) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uintmax_t>(end, kBlockBytes));
    end -= size;
    block.resize(size);
    in.seekg(static_cast<std::streamoff>(end));
    if (!in.read(block.data(), static_cast<std::streamsize>(size))) {
      return std::unexpected(
          Failure(HistoryErrorKind::kCannotRead, "cannot read the history", path_, "read failed"));
    }
    std::string_view bytes(block.data(), size);
    for (std::size_t newline = bytes.rfind('\n'); newline != std::string_view::npos;
         newline = bytes.rfind('\n')) {
      // A line wholly inside the block is handed over where it lies.
      const std::string_view rest = bytes.substr(newline + 1);
      if (tail.empty()) {
        if (!give(rest)) return {};
      } else {
        tail.insert(0, rest);
        if (!give(tail)) return {};
        tail.clear();
      }
      bytes = bytes.substr(0, newline);
    }
    tail.insert(0, bytes);
  }
  give(tail);
  return {};
}

std::expected<void, HistoryError> HistoryFile::Rewrite(
    const std::function<void(nlohmann::json& entry)>& update) const {
  return Locked("cannot write the history", [&]() -> std::expected<void, std::string> {
    std::error_code error;
    if (!std::filesystem::exists(path_, error)) return {};
    return WriteAnew(path_, [&](std::ofstream& out) {
      std::ifstream in(path_, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        std::optional<nlohmann::json> entry = ParseHistoryEntry(line);
        if (!entry) continue;
        update(*entry);
        out << EntryLine(std::move(*entry));
      }
      return static_cast<bool>(out);
    });
  });
}

std::expected<void, HistoryError> HistoryFile::Clear() const {
  return Locked("cannot clear the history", [&]() -> std::expected<void, std::string> {
    std::error_code error;
    if (!std::filesystem::exists(path_, error)) return {};
    return WriteAnew(path_, [](std::ofstream&) { return true; });
  });
}

std::optional<nlohmann::json> ParseHistoryEntry(std::string_view line) {
  nlohmann::json entry = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!entry.is_object()) return std::nullopt;
  return entry;
}

std::string HistoryField(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string HistoryServiceName(const nlohmann::json& link) {
  std::string name = HistoryField(link, "name");
  if (name.empty() && link.contains("service")) name = link["service"].dump();
  return name;
}

bool HistoryMatches(const nlohmann::json& entry, std::string_view text) {
  if (text.empty()) return true;
  const auto has = [&](const std::string& field) {
    return FindUtf8Text(field, text, 1, /*ignoreCase=*/true) >= 0;
  };
  if (has(HistoryField(entry, "address"))) return true;
  const auto links = entry.find("links");
  if (links == entry.end() || !links->is_array()) return false;
  return std::any_of(links->begin(), links->end(), [&](const nlohmann::json& link) {
    return link.is_object() && has(HistoryField(link, "link"));
  });
}

bool HistorySince(const nlohmann::json& entry, std::string_view day) {
  if (day.empty()) return true;
  // "YYYY-MM-DD..." compares as text in time order.
  return HistoryField(entry, "time").substr(0, day.size()) >= day;
}

std::string HistoryCsvHead() { return "\xEF\xBB\xBFtime,address,service,link,verified\r\n"; }

std::string HistoryCsvRows(const nlohmann::json& entry) {
  std::string rows;
  const auto links = entry.find("links");
  if (links == entry.end() || !links->is_array()) return rows;
  const std::string time = HistoryField(entry, "time");
  const std::string address = HistoryField(entry, "address");
  for (const nlohmann::json& link : *links) {
    if (!link.is_object()) continue;
    const std::string name = HistoryServiceName(link);
    const auto verified = link.find("verified");
    const std::string_view check = verified == link.end() || !verified->is_boolean()
                                       ? ""
                                       : (verified->get<bool>() ? "yes" : "no");
    AppendCsvField(rows, time);
    rows += ',';
    AppendCsvField(rows, address);
    rows += ',';
    AppendCsvField(rows, name);
    rows += ',';
    AppendCsvField(rows, HistoryField(link, "link"));
    rows += ',';
    rows += check;
    rows += "\r\n";
  }
  return rows;
}

}  // namespace brevimo
