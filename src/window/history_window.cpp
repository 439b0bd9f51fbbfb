#include "window/history_window.h"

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
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                  &second, &tail) != 7 ||
      tail != 'Z') {
    return text;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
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

// Reads one history line into a HistoryList, keeping only what the list shows: the SAX events
// of the line, without building its object. A line that is not one whole JSON object (a torn
// write) leaves nothing behind.
class HistoryListBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit HistoryListBuilder(HistoryList& list) : list_(list) {}

  void Add(std::string_view line) {
    const std::size_t textSize = list_.text_.size();
    const std::size_t linkCount = list_.links_.size();
    entry_ = {};
    entry_.firstLink = static_cast<std::uint32_t>(linkCount);
    depth_ = 0;
    inLinks_ = false;
    whole_ = false;
    if (nlohmann::json::sax_parse(line, this) && whole_) {
      entry_.linkCount = static_cast<std::uint32_t>(list_.links_.size() - linkCount);
      list_.entries_.push_back(entry_);
    } else {
      list_.text_.resize(textSize);
      list_.links_.resize(linkCount);
    }
  }

  bool null() override { return true; }
  bool boolean(bool value) override {
    if (InLink() && key_ == "verified") list_.links_.back().verified = value ? 1 : 0;
    return true;
  }
  bool number_integer(number_integer_t value) override { return Number(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Number(std::to_string(value)); }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    if (depth_ == 1 && key_ == "time") {
      entry_.time = Keep(value);
    } else if (depth_ == 1 && key_ == "address") {
      entry_.address = Keep(value);
    } else if (InLink() && key_ == "link") {
      list_.links_.back().link = Keep(value);
    } else if (InLink() && key_ == "name") {
      list_.links_.back().service = Keep(value);
      namedService_ = true;
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // Only an object makes an entry.
    if (depth_ == 0) whole_ = true;
    if (depth_ == 2 && inLinks_) {
      list_.links_.emplace_back();
      namedService_ = false;
    }
    ++depth_;
    return whole_;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;
    if (depth_ == 1) inLinks_ = key_ == "links";
    ++depth_;
    return true;
  }
  bool end_array() override {
    if (--depth_ == 1) inLinks_ = false;
    return true;
  }
  bool key(string_t& value) override {
    if (depth_ == 1 || InLink()) key_ = value;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool InLink() const { return depth_ == 3 && inLinks_; }
  bool Number(const std::string& text) {
    // A link without a name is named by its number.
    if (InLink() && key_ == "service" && !namedService_) list_.links_.back().service = Keep(text);
    return true;
  }
  HistoryList::Span Keep(std::string_view value) {
    HistoryList::Span span{list_.text_.size(), value.size()};
    list_.text_ += value;
    return span;
  }

  HistoryList& list_;
  HistoryList::Entry entry_;
  std::string key_;
  int depth_ = 0;
  bool inLinks_ = false;
  bool namedService_ = false;
  bool whole_ = false;
};

std::expected<void, HistoryError> HistoryList::Load(const HistoryFile& file) {
  HistoryList loaded;
  HistoryListBuilder builder(loaded);
  const auto read = file.ReadLinesNewestFirst([&](std::string_view line) {
    builder.Add(line);
    return true;
  });
  if (!read) return read;
  loaded.Filter(filter_);
  *this = std::move(loaded);
  return {};
}

bool HistoryList::Matches(const Entry& entry, std::string_view text) const {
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
  view_.RowsChanged();
}

void HistoryPresenter::OnSearchChanged(std::string_view text) {
  if (text == list_.FilterText()) return;
  list_.Filter(text);
  view_.RowsChanged();
}

void HistoryPresenter::OnRowDoubleClicked(std::size_t row) {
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
  const std::u8string name = file->u8string();
  const std::string shownName(name.begin(), name.end());
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  out << HistoryCsvHead();
  const std::string& search = list_.FilterText();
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
  Reload();
}

void HistoryPresenter::Warn(std::string_view what, const std::string& detail) {
  view_.ShowMessage(std::string(what) + lineSeparator_ + detail, true);
}

}  // namespace brevimo::window
