// The history window, the same in every window: opened from the output box's context menu
// ("历史记录…"), it lists the recorded runs (history/history.h) newest first, one row per link,
// filters them as the search box is typed in, offers the output box's link actions on a row's
// link, exports the entries shown as CSV and clears the history after asking. Texts are UTF-8.
//
// HistoryList holds what the list shows, read once from the file into one block of text: a
// window shows only the rows it draws (a virtual list), so that 100,000 entries open and filter
// without a pause. HistoryPresenter does what the window's controls ask, through a HistoryView.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history.h"
#include "window/link_actions.h"

namespace brevimo::window {

class MainPresenter;

// The output box's context-menu item that opens the history window, after its link items.
inline constexpr std::string_view kHistoryMenuCaption = "历史记录…";

// The history window's title, its search box's cue, its buttons and its questions and warnings.
inline constexpr std::string_view kHistoryTitle = "历史记录";
inline constexpr std::string_view kHistorySearchCue = "搜索网址或短网址";
inline constexpr std::string_view kExportCsvCaption = "导出 CSV…";
inline constexpr std::string_view kClearHistoryCaption = "清除历史记录";
inline constexpr std::string_view kClearHistoryQuestion = "清除全部历史记录？此操作无法撤销。";
inline constexpr std::string_view kCsvFilter = "CSV 文件 (*.csv)";
inline constexpr std::string_view kCsvFileName = "brevimo-history.csv";
inline constexpr std::string_view kHistoryUnreadable = "无法读取历史记录：";
inline constexpr std::string_view kHistoryUnwritable = "无法写入历史记录：";
inline constexpr std::string_view kExportFailed = "无法导出历史记录：";
inline constexpr std::string_view kClearFailed = "无法清除历史记录：";

// The list's columns, in order, and their captions.
enum class HistoryColumn { kTime, kAddress, kService, kLink, kCheck };
inline constexpr std::string_view kHistoryColumnCaptions[] = {"时间", "网址", "服务", "短网址",
                                                              "检查"};
inline constexpr int kHistoryColumnCount = 5;

// What the check column says of a link: checked and leading to its address, checked and not,
// or not checked.
inline constexpr std::string_view kVerifiedText = "已验证";
inline constexpr std::string_view kNotVerifiedText = "未通过";

// The line under the list: "共 1234 条记录", or with a search "找到 5 条，共 1234 条记录".
std::string HistoryCountText(std::size_t shown, std::size_t total, bool searching);

// "2026-12-18T11:02:03Z" as this machine's local time, "2026-12-18 19:02:03"; the text as it
// is when it is not such a time.
std::string LocalTimeText(std::string_view utcTime);

// The recorded runs as the history window lists them.
//
// Rows: each shown entry, newest first, gives one row per link in the order recorded, or one
// row without a link when it has none. The time and the address show on an entry's first row
// only. The search keeps the entries HistoryMatches keeps: the text in the address or in a
// link, ASCII letters in either case.
class HistoryList {
 public:
  // Reads every entry of `file`; a missing file is an empty history. On failure the list is
  // left as it was.
  std::expected<void, HistoryError> Load(const HistoryFile& file);
  // Puts the entry `line` holds (one history line) before the others, as the newest, and shows
  // it when it matches the search; a line that is not an entry changes nothing.
  void AddNewest(std::string_view line);
  // Shows the entries that match `text` (every entry when empty).
  void Filter(std::string_view text);
  const std::string& FilterText() const { return filter_; }

  std::size_t RowCount() const { return rows_.size(); }
  std::size_t ShownEntries() const { return shownEntries_; }
  std::size_t TotalEntries() const { return entries_.size(); }

  // The text of `column` on `row` (below RowCount).
  std::string Cell(std::size_t row, HistoryColumn column) const;
  // The link on `row`; none on the row of an entry without links.
  std::optional<std::string> LinkAt(std::size_t row) const;
  // Whether `row` is the first row of its entry.
  bool StartsEntry(std::size_t row) const;

 private:
  struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  struct Link {
    Span service, link;
    std::int8_t verified = -1;  // -1 not checked, 0 not verified, 1 verified
  };
  struct Entry {
    Span time, address;
    std::uint32_t firstLink = 0, linkCount = 0;
  };
  static constexpr std::uint32_t kNoLink = UINT32_MAX;
  struct Row {
    std::uint32_t entry;
    std::uint32_t link;  // within the entry; kNoLink for an entry without links
  };
  friend class HistoryListBuilder;

  std::string_view Text(Span span) const {
    return std::string_view(text_).substr(span.offset, span.size);
  }
  bool Matches(const Entry& entry, std::string_view text) const;

  std::string text_;            // every time, address, service and link, one after the other
  std::vector<Entry> entries_;  // newest first
  std::vector<Link> links_;
  std::vector<Row> rows_;
  std::size_t shownEntries_ = 0;
  std::string filter_;
};

// The history window as its presenter sees it.
class HistoryView {
 public:
  virtual ~HistoryView() = default;
  // The list holds other rows now (loaded, filtered, cleared): show its RowCount rows afresh.
  virtual void RowsChanged() = 0;
  // `question` with 是 and 否; true for 是. It blocks until answered.
  virtual bool AskYesNo(const std::string& question) = 0;
  // The save dialog for a CSV file, suggesting `name` and kCsvFilter; none when cancelled.
  virtual std::optional<std::filesystem::path> AskCsvFile(const std::string& name) = 0;
  // A message over the history window (UTF-8), a warning or a piece of information.
  virtual void ShowMessage(const std::string& text, bool warning) = 0;
};

class HistoryPresenter {
 public:
  // `view` and `main` outlive the presenter. The history is the main presenter's.
  HistoryPresenter(HistoryView& view, MainPresenter& main, std::string_view lineSeparator);

  const HistoryList& List() const { return list_; }

  // The window opens: the list is read again, the search kept.
  void Reload();
  // A run was recorded while the window is open (MainView::HistoryRecorded): it shows first,
  // without reading the whole history again.
  void OnRunRecorded();
  // The window closed: the list and its search are let go (tens of MiB for a large history).
  void OnClosed() { list_ = {}; }
  // The search box's text changed.
  void OnSearchChanged(std::string_view text);
  // A double-click on `row`: its link copied and kCopied shown, as in the output box.
  void OnRowDoubleClicked(std::size_t row);
  // A context-menu item (one of LinkMenuItems() that needs a link) chosen on `row`.
  void OnLinkAction(LinkAction action, std::size_t row);
  // "导出 CSV…": asks for a file, then writes the entries shown (every one when the search box
  // is empty) as brevimo-cli --history-csv does.
  void OnExportClicked();
  // "清除历史记录": asks first; then the history is emptied.
  void OnClearClicked();

 private:
  void Warn(std::string_view what, const std::string& detail);

  HistoryView& view_;
  MainPresenter& main_;
  std::string lineSeparator_;
  HistoryList list_;
};

}  // namespace brevimo::window
