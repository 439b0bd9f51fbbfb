/*
 * Turns the recorded runs into the rows of a list and carries out what the controls of its window
 * ask. HistoryList::Load passes the file's lines to HistoryListBuilder, whose parser appends the
 * kept texts to one string and notes their offsets. Filter then derives the rows, and Cell and
 * LinkAt resolve a row to text only when asked. Rows refer to entries by index, so they are
 * rebuilt whenever the entries change. HistoryPresenter changes the list first and calls
 * RowsChanged afterwards; export and clearing work on the file itself.
 */
#include "window/history_window.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "text/text_ops.h"
#include "window/presenter.h"

namespace brevimo::window {

std::string LocalTimeText(std::string_view utcTime) {
  // "YYYY-MM-DDTHH:MM:SSZ", as HistoryTime writes it.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  const std::string text(utcTime);
  // The length is tested besides the pattern because %4d and %2d also accept fewer digits. The
  // count reaches 7 only when %c has read a character after the seconds.
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                  &second, &tail) != 7 ||
      tail != 'Z') {
    return text;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // year_month_day accepts impossible dates until ok() is asked, which refuses 2026-02-30. Second
  // 60 passes, and the sum below turns 23:59:60 into 00:00:00 of the next day.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return text;
  const auto seconds = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                       std::chrono::minutes(minute) + std::chrono::seconds(second);
  const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
  const std::tm* local = std::localtime(&time);
  if (local == nullptr) return text;
  char shown[32];
  std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S", local);
  return shown;
}

std::string HistoryCountText(std::size_t shown, std::size_t total, bool searching) {
  std::string text = "共 " + std::to_string(total) + " 条记录";
  return searching ? "找到 " + std::to_string(shown) + " 条，" + text : text;
}

// Reads one history line into a HistoryList, keeping only what the list shows. It is Boost.JSON's
// push parser, not nlohmann's: reading 100,000 entries must take well under the third of a second
// a window may take to open, and this parser's events, with nothing built, cost about a third of
// the other's. A line that is not one whole JSON object (a torn write) leaves nothing behind.
class HistoryListBuilder {
 public:
  // `parser_` constructs its Handler from `list`, so both write to the same list, which must
  // outlive the builder.
  explicit HistoryListBuilder(HistoryList& list)
      : list_(list), parser_(boost::json::parse_options{}, list) {}

  void Add(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // The handler appends to the list while the line is still being parsed; these sizes mark where
    // to cut back to if the line proves unusable.
    const std::size_t textSize = list_.text_.size();
    const std::size_t linkCount = list_.links_.size();
    Handler& handler = parser_.handler();
    handler.entry = {};
    handler.entry.firstLink = static_cast<std::uint32_t>(linkCount);
    handler.depth = 0;
    handler.inLinks = false;
    handler.object = false;
    // One parser serves all lines; reset() also makes it usable again after a line that ended in
    // an error.
    parser_.reset();
    boost::system::error_code error;
    // The false says that no more input follows, so an unfinished object is an error. A line such
    // as [1] parses without one, but leaves `handler.object` false and is dropped too.
    const std::size_t used = parser_.write_some(false, line.data(), line.size(), error);
    if (!error && used == line.size() && handler.object) {
      handler.entry.linkCount = static_cast<std::uint32_t>(list_.links_.size() - linkCount);
      list_.entries_.push_back(handler.entry);
    } else {
      list_.text_.resize(textSize);
      list_.links_.resize(linkCount);
    }
  }

 private:
  using Text = boost::json::string_view;
  using Error = boost::system::error_code;

  // The parser's events: the entry's "time" and "address" (depth 1), and each link's "link",
  // "name" and "service" and "verified" (depth 3, inside "links").
  struct Handler {
    // basic_parser requires these four limits of its handler; the largest size_t leaves the
    // lengths unrestricted.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    explicit Handler(HistoryList& list) : list(list) {}

    bool on_document_begin(Error&) { return true; }
    bool on_document_end(Error&) { return true; }
    bool on_object_begin(Error&) {
      if (depth == 0) object = true;
      // The root object, its links array and a link object raise `depth` to 1, 2 and 3 in turn, so
      // an object that begins at depth 2 within the links is a new link.
      if (depth == 2 && inLinks) {
        list.links_.emplace_back();
        namedService = false;
      }
      ++depth;
      return true;
    }
    bool on_object_end(std::size_t, Error&) {
      --depth;
      return true;
    }
    bool on_array_begin(Error&) {
      if (depth == 1) inLinks = key == "links";
      ++depth;
      return true;
    }
    bool on_array_end(std::size_t, Error&) {
      if (--depth == 1) inLinks = false;
      return true;
    }
    // A key or string split in parts (escapes, long texts) comes whole in `part`; `size` counts
    // what came so far, so a first part is one whose size is its own.
    bool on_key_part(Text text, std::size_t size, Error&) {
      Collect(part, text, size);
      return true;
    }
    bool on_key(Text text, std::size_t size, Error&) {
      // Keys at other depths are dropped, so `key` still names the enclosing field while a deeper
      // object is read.
      if (depth == 1 || InLink()) key.assign(Whole(text, size));
      return true;
    }
    bool on_string_part(Text text, std::size_t size, Error&) {
      Collect(part, text, size);
      return true;
    }
    bool on_string(Text text, std::size_t size, Error&) {
      // `value` may point into the line or into `part`, so it must be copied by Keep before the
      // next event.
      const std::string_view value = Whole(text, size);
      if (depth == 1 && key == "time") {
        entry.time = Keep(value);
      } else if (depth == 1 && key == "address") {
        entry.address = Keep(value);
      } else if (InLink() && key == "link") {
        list.links_.back().link = Keep(value);
      } else if (InLink() && key == "name") {
        // Assigned even when a number was kept before, so the name wins whichever of the two comes
        // first.
        list.links_.back().service = Keep(value);
        namedService = true;
      }
      return true;
    }
    bool on_number_part(Text, Error&) { return true; }
    bool on_int64(std::int64_t value, Text, Error&) { return Number(value); }
    bool on_uint64(std::uint64_t value, Text, Error&) { return Number(value); }
    bool on_double(double, Text, Error&) { return true; }
    bool on_bool(bool value, Error&) {
      if (InLink() && key == "verified") list.links_.back().verified = value ? 1 : 0;
      return true;
    }
    bool on_null(Error&) { return true; }
    bool on_comment_part(Text, Error&) { return true; }
    bool on_comment(Text, Error&) { return true; }

    // The depth must be exactly 3: the fields of an object nested in a link are at depth 4 and are
    // ignored.
    bool InLink() const { return depth == 3 && inLinks; }
    static void Collect(std::string& into, Text text, std::size_t size) {
      if (size == text.size()) into.clear();
      into.append(text.data(), text.size());
    }
    // A text of 9 bytes may come as a part of 6 and a last piece of 3: Collect clears `part` at
    // size 6, and here 9 differs from 3, so the piece is appended. A text in one piece is returned
    // without copying.
    std::string_view Whole(Text text, std::size_t size) {
      if (size == text.size()) return {text.data(), text.size()};
      part.append(text.data(), text.size());
      return part;
    }
    template <typename Integer>
    bool Number(Integer value) {
      // A link without a name is named by its number.
      if (InLink() && key == "service" && !namedService) {
        list.links_.back().service = Keep(std::to_string(value));
      }
      return true;
    }
    HistoryList::Span Keep(std::string_view value) {
      // The offset is taken before appending: with 40 bytes held, a value of 20 gets {40, 20}.
      // Offsets stay right when `text_` grows and its storage moves, which pointers would not.
      HistoryList::Span span{list.text_.size(), value.size()};
      list.text_ += value;
      return span;
    }

    HistoryList& list;
    HistoryList::Entry entry;
    std::string key, part;
    int depth = 0;
    bool inLinks = false;
    // Reset as each link begins, not by Add.
    bool namedService = false;
    bool object = false;
  };

  HistoryList& list_;
  boost::json::basic_parser<Handler> parser_;
};

std::expected<void, HistoryError> HistoryList::Load(const HistoryFile& file) {
  // Filled apart from this list, so that a failed read leaves the present entries and rows
  // untouched.
  HistoryList loaded;
  // Room for what a line usually keeps (its time, address and links: about a third of it), so
  // that the list is not copied over and over as it grows.
  std::error_code sizeError;
  // A file of 25,600,000 bytes reserves 100,000 entries and 200,000 links. The sizes are only
  // estimates; when the file's size cannot be had, the vectors simply grow as needed.
  const std::uintmax_t bytes = std::filesystem::file_size(file.Path(), sizeError);
  if (!sizeError) {
    loaded.text_.reserve(static_cast<std::size_t>(bytes / 3));
    loaded.entries_.reserve(static_cast<std::size_t>(bytes / 256));
    loaded.links_.reserve(static_cast<std::size_t>(bytes / 128));
  }
  HistoryListBuilder builder(loaded);
  const auto read = file.ReadLinesNewestFirst([&](std::string_view line) {
    builder.Add(line);
    return true;
  });
  if (!read) return read;
  // Carries the present search over and builds the rows before the new list replaces this one.
  loaded.Filter(filter_);
  *this = std::move(loaded);
  return {};
}

void HistoryList::AddNewest(std::string_view line) {
  HistoryListBuilder builder(*this);
  const std::size_t before = entries_.size();
  builder.Add(line);
  if (entries_.size() == before) return;
  // Add appends at the end, while `entries_` runs newest first: [b, a, new] becomes [new, b, a].
  // Texts and links stay where they are, so the entries' offsets and `firstLink` still hold.
  std::rotate(entries_.begin(), entries_.end() - 1, entries_.end());
  // Every entry's index has shifted, so all rows are rebuilt. The copy keeps the argument from
  // being a view of `filter_`, which Filter assigns.
  Filter(std::string(filter_));
}

bool HistoryList::Matches(const Entry& entry, std::string_view text) const {
  // Only the address and the links are searched; a service's name does not make an entry match.
  const auto has = [&](Span span) { return FindUtf8Text(Text(span), text, 1, true) >= 0; };
  if (has(entry.address)) return true;
  for (std::uint32_t i = 0; i < entry.linkCount; ++i) {
    if (has(links_[entry.firstLink + i].link)) return true;
  }
  return false;
}

void HistoryList::Filter(std::string_view text) {
  filter_ = text;
  rows_.clear();
  shownEntries_ = 0;
  for (std::uint32_t e = 0; e < entries_.size(); ++e) {
    const Entry& entry = entries_[e];
    if (!text.empty() && !Matches(entry, text)) continue;
    ++shownEntries_;
    if (entry.linkCount == 0) rows_.push_back({e, kNoLink});
    // An entry that matches shows all its links, even if the text is in just one of them: entry 4
    // with two links gives the rows {4, 0} and {4, 1}.
    for (std::uint32_t l = 0; l < entry.linkCount; ++l) rows_.push_back({e, l});
  }
}

bool HistoryList::StartsEntry(std::size_t row) const {
  const Row& r = rows_[row];
  return r.link == 0 || r.link == kNoLink;
}

std::string HistoryList::Cell(std::size_t row, HistoryColumn column) const {
  const Row& r = rows_[row];
  const Entry& entry = entries_[r.entry];
  // `r.link` counts within the entry: with `firstLink` 7, link 2 is `links_[9]`. kNoLink must be
  // ruled out before it is used as an index.
  const Link* link = r.link == kNoLink ? nullptr : &links_[entry.firstLink + r.link];
  switch (column) {
    case HistoryColumn::kTime:
      return StartsEntry(row) ? LocalTimeText(Text(entry.time)) : std::string();
    case HistoryColumn::kAddress:
      return StartsEntry(row) ? std::string(Text(entry.address)) : std::string();
    case HistoryColumn::kService:
      return link ? std::string(Text(link->service)) : std::string();
    case HistoryColumn::kLink:
      return link ? std::string(Text(link->link)) : std::string();
    case HistoryColumn::kCheck:
      if (!link || link->verified < 0) return {};
      return std::string(link->verified ? kVerifiedText : kNotVerifiedText);
  }
  return {};
}

std::optional<std::string> HistoryList::LinkAt(std::size_t row) const {
  const Row& r = rows_[row];
  if (r.link == kNoLink) return std::nullopt;
  return std::string(Text(links_[entries_[r.entry].firstLink + r.link].link));
}

HistoryPresenter::HistoryPresenter(HistoryView& view, MainPresenter& main,
                                   std::string_view lineSeparator)
    : view_(view), main_(main), lineSeparator_(lineSeparator) {}

void HistoryPresenter::Reload() {
  if (main_.HistoryPath().empty()) {
    list_ = {};
  } else if (const auto loaded = list_.Load(HistoryFile(main_.HistoryPath())); !loaded) {
    Warn(kHistoryUnreadable, loaded.error().message);
  }
  // Called after a failed read as well; the view then shows the rows the list still has.
  view_.RowsChanged();
}

void HistoryPresenter::OnRunRecorded() {
  std::string_view line = main_.LastRecorded();
  // The recorded line may end in a newline, while Add itself trims only spaces and carriage
  // returns.
  if (line.ends_with('\n')) line.remove_suffix(1);
  list_.AddNewest(line);
  view_.RowsChanged();
}

void HistoryPresenter::OnSearchChanged(std::string_view text) {
  // Spares a pass over all entries when the text has not really changed.
  if (text == list_.FilterText()) return;
  list_.Filter(text);
  view_.RowsChanged();
}

void HistoryPresenter::OnRowDoubleClicked(std::size_t row) {
  // LinkAt indexes the rows unchecked, so a row past the end is stopped here. It returns a copy,
  // which stays valid whatever the action then does to the list.
  if (row >= list_.RowCount()) return;
  if (const auto link = list_.LinkAt(row)) main_.OnLinkDoubleClicked(*link);
}

void HistoryPresenter::OnLinkAction(LinkAction action, std::size_t row) {
  if (row >= list_.RowCount()) return;
  if (const auto link = list_.LinkAt(row)) main_.OnLinkAction(action, *link);
}

void HistoryPresenter::OnExportClicked() {
  const std::optional<std::filesystem::path> file = view_.AskCsvFile(std::string(kCsvFileName));
  if (!file) return;
  // The message takes UTF-8, which u8string gives on every platform; string() would use the native
  // narrow encoding on Windows.
  const std::u8string name = file->u8string();
  const std::string shownName(name.begin(), name.end());
  // Binary mode keeps the line ends as written, without translation on Windows.
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  out << HistoryCsvHead();
  const std::string& search = list_.FilterText();
  // The entries are read from the file again, since the list keeps only the fields it shows. The
  // present search is applied to each of them.
  const auto read =
      HistoryFile(main_.HistoryPath()).ReadNewestFirst([&](const nlohmann::json& entry) {
        if (HistoryMatches(entry, search)) out << HistoryCsvRows(entry);
        return static_cast<bool>(out);
      });
  if (!read) {
    Warn(kHistoryUnreadable, read.error().message);
  } else if (!out.flush()) {
    Warn(kExportFailed, shownName);
  }
}

void HistoryPresenter::OnClearClicked() {
  if (!view_.AskYesNo(std::string(kClearHistoryQuestion))) return;
  if (const auto cleared = HistoryFile(main_.HistoryPath()).Clear(); !cleared) {
    Warn(kClearFailed, cleared.error().message);
  }
  // Done after a failed clearing too, so that the list shows what the file really holds.
  Reload();
}

void HistoryPresenter::Warn(std::string_view what, const std::string& detail) {
  view_.ShowMessage(std::string(what) + lineSeparator_ + detail, true);
}

}  // namespace brevimo::window
