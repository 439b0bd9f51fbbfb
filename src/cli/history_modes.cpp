#include "history_modes.h"

#include <chrono>
#include <deque>
#include <expected>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "batch.h"
#include "cli/cli_text.h"
#include "history/history.h"
#include "linkcheck/link_check.h"
#include "text/text_ops.h"
#include "text/utf8.h"

namespace brevimo::cli {
namespace {

// Checks in flight at once; the network layer still lets at most maxPerHost reach one server.
constexpr std::size_t kChecksAtOnce = 32;

bool Picked(const nlohmann::json& entry, const CliOptions& options) {
  return HistoryMatches(entry, options.search) && HistorySince(entry, options.since);
}

int HistoryFailed(std::ostream& err, const HistoryError& error) {
  err << kProgram << ": " << Label(error.message) << "\n" << std::flush;
  return kInputOutputStatus;
}

// What --history prints of an entry.
struct ListedEntry {
  struct Link {
    std::string name, number;  // the service's: shown by its name, else by its number
    std::string link;
    std::string check;
    std::optional<bool> verified;
  };
  std::string time, address;
  std::vector<Link> links;
};

// An entry's listing read from its line without building the entry: a listing of a whole
// history is mostly parsing, and a parse that keeps only these members costs far less than one
// that builds every object. Gives nothing for a line that is not a JSON object, as
// ParseHistoryEntry does.
class ListedParser final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<ListedEntry> Parse(std::string_view line) {
    entry_ = {};
    depth_ = 0;
    isObject_ = false;
    inLinks_ = false;
    if (!nlohmann::json::sax_parse(line, this) || !isObject_) return std::nullopt;
    return std::move(entry_);
  }

  bool null() override { return Service(nullptr); }
  bool boolean(bool value) override {
    if (InLink() && key_ == "verified") entry_.links.back().verified = value;
    return Service(value);
  }
  bool number_integer(number_integer_t value) override { return Service(value); }
  bool number_unsigned(number_unsigned_t value) override { return Service(value); }
  bool number_float(number_float_t value, const string_t&) override { return Service(value); }
  bool string(string_t& value) override {
    Service(value);
    if (depth_ == 1 && topKey_ == "time") entry_.time = std::move(value);
    if (depth_ == 1 && topKey_ == "address") entry_.address = std::move(value);
    if (InLink()) {
      ListedEntry::Link& link = entry_.links.back();
      if (key_ == "name") {
        link.name = std::move(value);
      } else if (key_ == "link") {
        link.link = std::move(value);
      } else if (key_ == "check") {
        link.check = std::move(value);
      }
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) isObject_ = true;
    if (depth_ == 2 && inLinks_) entry_.links.emplace_back();
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;
    if (depth_ == 1 && topKey_ == "links") inLinks_ = true;
    ++depth_;
    return true;
  }
  bool end_array() override {
    if (--depth_ == 1) inLinks_ = false;
    return true;
  }
  bool key(string_t& value) override {
    if (depth_ == 1) topKey_ = std::move(value);
    if (depth_ == 3) key_ = std::move(value);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool InLink() const { return depth_ == 3 && inLinks_ && !entry_.links.empty(); }
  // A link's "service" as the listing shows it: written as JSON, whatever its type.
  template <typename Value>
  bool Service(const Value& value) {
    if (InLink() && key_ == "service") entry_.links.back().number = nlohmann::json(value).dump();
    return true;
  }

  ListedEntry entry_;
  std::size_t depth_ = 0;
  bool isObject_ = false, inLinks_ = false;
  std::string topKey_, key_;
};

std::string EntryText(const ListedEntry& entry) {
  std::string text =
      utf8::EscapeControls(entry.time) + "  " + utf8::EscapeControls(entry.address) + "\n";
  for (const ListedEntry::Link& link : entry.links) {
    text += "  " + utf8::EscapeControls(link.name.empty() ? link.number : link.name) + "  " +
            utf8::EscapeControls(link.link);
    if (link.verified == false) {
      text += "  (" + utf8::EscapeControls(link.check.empty() ? "not verified" : link.check) + ")";
    }
    text += "\n";
  }
  return text;
}

// Output handed on in pieces of about kFlushBytes while entries are listed, rather than flushed
// after each.
class BatchedOutput {
 public:
  static constexpr std::size_t kFlushBytes = 64 * 1024;
  explicit BatchedOutput(Output& to) : to_(to) {}
  // False once a write has failed.
  bool Put(std::string_view text) {
    to_.Put(text);
    unflushed_ += text.size();
    if (unflushed_ >= kFlushBytes) {
      to_.Flush();
      unflushed_ = 0;
    }
    return !to_.failed();
  }

 private:
  Output& to_;
  std::size_t unflushed_ = 0;
};

// Whether a stored line may hold an entry that `options` picks: false only when it certainly
// does not. A line without a backslash holds its strings' bytes as they are, so a text that is
// not in the line is in none of its strings; a search text with bytes JSON escapes cannot be
// looked for so.
bool MayBePicked(std::string_view line, const CliOptions& options) {
  if (options.search.empty() || line.find('\\') != std::string_view::npos) return true;
  for (const unsigned char c : options.search) {
    if (c < 0x20 || c == '"') return true;
  }
  return FindUtf8Text(line, options.search, 1, /*ignoreCase=*/true) >= 0;
}

// Each entry `options` picks, newest first, with its stored line; streamed, never held whole.
std::expected<void, HistoryError> EachPicked(
    const HistoryFile& file, const CliOptions& options,
    const std::function<bool(const nlohmann::json& entry, std::string_view line)>& each) {
  return file.ReadLinesNewestFirst([&](std::string_view line) {
    if (!MayBePicked(line, options)) return true;
    const std::optional<nlohmann::json> entry = ParseHistoryEntry(line);
    return !entry || !Picked(*entry, options) || each(*entry, line);
  });
}

int List(const HistoryFile& file, const CliOptions& options, Output& out, std::ostream& err) {
  const bool json = options.mode == OutputMode::Json;
  BatchedOutput batched(out);
  const auto put = [&](std::string_view text) { return batched.Put(text); };
  ListedParser parser;
  std::expected<void, HistoryError> read;
  if (!options.search.empty() || !options.since.empty()) {
    read = EachPicked(file, options, [&](const nlohmann::json&, std::string_view line) {
      if (json) return put(std::string(line) + "\n");
      const std::optional<ListedEntry> entry = parser.Parse(line);
      return !entry || put(EntryText(*entry));
    });
  } else if (json) {
    // Every entry's line as it is: each needs only telling from a torn one, not building.
    read = file.ReadLinesNewestFirst([&](std::string_view line) {
      return !line.starts_with('{') || !nlohmann::json::accept(line) ||
             put(std::string(line) + "\n");
    });
  } else {
    read = file.ReadLinesNewestFirst([&](std::string_view line) {
      const std::optional<ListedEntry> entry = parser.Parse(line);
      return !entry || put(EntryText(*entry));
    });
  }
  out.Flush();
  if (out.failed()) return IoError(err, kWriteFailed, out.errorNumber());
  if (!read) return HistoryFailed(err, read.error());
  return 0;
}

int WriteCsv(const HistoryFile& file, const CliOptions& options, Output& out, std::ostream& err) {
  const std::string& name = *options.historyCsv;
  std::ofstream stream;
  std::optional<Output> fileOutput;
  if (name != "-") {
    const std::optional<std::filesystem::path> path = ArgumentPath(name);
    if (!path) return UsageError(err, "--history-csv FILE is not valid UTF-8");
    stream.open(*path, std::ios::binary | std::ios::trunc);
    if (!stream) {
      err << kProgram << ": cannot write " << Label(name) << "\n";
      return kInputOutputStatus;
    }
    fileOutput.emplace(stream);
  }
  Output& to = fileOutput ? *fileOutput : out;
  BatchedOutput batched(to);
  batched.Put(HistoryCsvHead());
  const auto read = EachPicked(file, options, [&](const nlohmann::json& entry, std::string_view) {
    return batched.Put(HistoryCsvRows(entry));
  });
  to.Flush();
  if (to.failed()) {
    if (!fileOutput) return IoError(err, kWriteFailed, out.errorNumber());
    err << kProgram << ": cannot write " << Label(name) << "\n";
    return kInputOutputStatus;
  }
  if (!read) return HistoryFailed(err, read.error());
  return 0;
}

// One entry to check again: what finds it in the file, and its links (by their place in the
// entry's "links").
struct Recheck {
  std::string time, source, address;
  struct Link {
    std::size_t index = 0;
    std::string service, link;
    int maxPerHost = 0;  // the service's maxConnections; 0: the default
    LinkCheck check;
  };
  std::vector<Link> links;
};

// Checks every link, a few at once, each result stored beside its link.
void CheckAll(std::vector<Recheck>& entries, const CheckOptions& check, std::ostream& err,
              bool verbose) {
  struct InFlight {
    Recheck* entry;
    Recheck::Link* link;
    PendingCheck pending;
  };
  std::deque<std::unique_ptr<InFlight>> flying;
  BlockingWaiter waiter;
  std::size_t nextEntry = 0, nextLink = 0;
  const auto startMore = [&] {
    while (flying.size() < kChecksAtOnce && nextEntry < entries.size()) {
      Recheck& entry = entries[nextEntry];
      if (nextLink == entry.links.size()) {
        ++nextEntry;
        nextLink = 0;
        continue;
      }
      Recheck::Link& link = entry.links[nextLink++];
      CheckOptions options = check;
      if (link.maxPerHost > 0) options.limits.maxPerHost = link.maxPerHost;
      flying.push_back(std::make_unique<InFlight>(
          InFlight{&entry, &link, PendingCheck(link.link, entry.address, std::move(options))}));
    }
  };
  startMore();
  while (!flying.empty()) {
    bool ended = false;
    for (auto it = flying.begin(); it != flying.end();) {
      if (!(*it)->pending.Done()) {
        ++it;
        continue;
      }
      (*it)->link->check = (*it)->pending.Await(waiter);
      if (verbose) {
        err << utf8::EscapeControls((*it)->link->link) << ": " << CheckText((*it)->link->check)
            << "\n";
      }
      it = flying.erase(it);
      ended = true;
    }
    if (ended) {
      startMore();
      continue;
    }
    std::vector<std::shared_ptr<PendingExchange>> asking;
    for (const auto& one : flying) asking.push_back(one->pending.Asking());
    Completion never;
    WaitForAnyHttpRequest(waiter, never, asking, std::chrono::seconds(1));
  }
  err << std::flush;
}

int RecheckLinks(const HistoryFile& file, const Catalogue& catalogue, const Settings& settings,
                 const CliOptions& options, Output& out, std::ostream& err) {
  std::map<std::string, int, std::less<>> connections;  // by service name
  for (const ServiceEntry& service : catalogue) connections[service.name] = service.maxConnections;
  std::vector<Recheck> entries;  // newest first
  const auto read = EachPicked(file, options, [&](const nlohmann::json& entry, std::string_view) {
    Recheck recheck{HistoryField(entry, "time"),
                    HistoryField(entry, "source"),
                    HistoryField(entry, "address"),
                    {}};
    const auto links = entry.find("links");
    if (links != entry.end() && links->is_array()) {
      for (std::size_t i = 0; i < links->size(); ++i) {
        const nlohmann::json& link = (*links)[i];
        if (!link.is_object() || HistoryField(link, "link").empty()) continue;
        const auto service = connections.find(HistoryField(link, "name"));
        recheck.links.push_back({i,
                                 HistoryServiceName(link),
                                 HistoryField(link, "link"),
                                 service == connections.end() ? 0 : service->second,
                                 {}});
      }
    }
    if (!recheck.links.empty()) entries.push_back(std::move(recheck));
    return true;
  });
  if (!read) return HistoryFailed(err, read.error());

  const RunOptions run = RunOptionsFor(settings, options);
  CheckAll(entries, CheckOptions{run.limits, run.proxy, run.extraCaPem}, err, options.verbose);

  bool allVerified = true;
  for (const Recheck& entry : entries) {
    for (const Recheck::Link& link : entry.links) {
      if (link.check.result == CheckResult::kVerified) continue;
      allVerified = false;
      out.Put(utf8::EscapeControls(entry.address) + "  " + utf8::EscapeControls(link.service) +
              "  " + utf8::EscapeControls(link.link) + "  " +
              utf8::EscapeControls(CheckText(link.check)) + "\n");
    }
  }
  out.Flush();

  // The file is read again under its lock: entries are found by what names them, the oldest of
  // several alike first (the list holds them newest first).
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<Recheck*>> byKey;
  for (Recheck& entry : entries) {
    byKey[{entry.time, entry.source, entry.address}].push_back(&entry);
  }
  const std::string now = HistoryTime(std::chrono::system_clock::now());
  const auto written = file.Rewrite([&](nlohmann::json& entry) {
    const auto found = byKey.find({HistoryField(entry, "time"), HistoryField(entry, "source"),
                                   HistoryField(entry, "address")});
    if (found == byKey.end() || found->second.empty()) return;
    const Recheck& recheck = *found->second.back();
    found->second.pop_back();
    entry["rechecked"] = now;
    nlohmann::json& links = entry["links"];
    for (const Recheck::Link& link : recheck.links) {
      if (link.index >= links.size() || !links[link.index].is_object()) continue;
      nlohmann::json& stored = links[link.index];
      const bool verified = link.check.result == CheckResult::kVerified;
      stored["verified"] = verified;
      if (verified) {
        stored.erase("check");
      } else {
        stored["check"] = CheckText(link.check);
      }
    }
  });
  if (out.failed()) return IoError(err, kWriteFailed, out.errorNumber());
  if (!written) return HistoryFailed(err, written.error());
  return allVerified ? 0 : 1;
}

}  // namespace

int RunHistoryMode(const std::filesystem::path& path, const Catalogue& catalogue,
                   const Settings& settings, const CliOptions& options, Output& out,
                   std::ostream& err) {
  const HistoryFile file(path);
  if (options.history) return List(file, options, out, err);
  if (options.historyCsv) return WriteCsv(file, options, out, err);
  if (options.historyRecheck) return RecheckLinks(file, catalogue, settings, options, out, err);
  if (const auto cleared = file.Clear(); !cleared) return HistoryFailed(err, cleared.error());
  return 0;
}

}  // namespace brevimo::cli
