// HistoryWindow: the history window (window/history_window.h), opened from the output box's menu
// item "历史记录…"; one at a time, a resizable top-level window owned by the main window, not
// modal. The main window makes it at its first use and keeps it; closing it hides it.
//
// From the top: the search box (cue kHistorySearchCue), whose every edit goes to the presenter
// at once; the list, a QTableView over a model that asks the presenter's HistoryList only for the
// rows it draws (fixed row height, no row header, whole-row single selection), so that 100,000
// entries open and filter without a pause; the count line (HistoryCountText); the buttons
// kExportCsvCaption, kClearHistoryCaption and kCloseCaption. Esc closes the window.
//
// A double-click on a row copies its link. The row's menu, opened by the mouse on the row under
// the pointer (which it selects) or by the menu key or Shift+F10 on the selected row, holds the
// link items of LinkMenuItems() that need a link, enabled when the row has one; each goes to the
// presenter with that row. The questions are modal message boxes over this window (是 / 否,
// 否 the default); the CSV file is asked for with the standard save dialog, suggesting
// kCsvFileName in the folder last exported to in this process (else the documents folder, else
// home) with the filter kCsvFilter; messages are window-modal boxes that never block.
//
// Every control has an object name (the constants below) so that tests find them.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/history_window.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QTableView;

namespace brevimo {

class HistoryModel;

class HistoryWindow final : public QDialog, public window::HistoryView {
  Q_OBJECT

 public:
  static constexpr const char* kObjectName = "historyWindow";
  static constexpr const char* kSearchName = "historySearch";
  static constexpr const char* kListName = "historyList";
  static constexpr const char* kCountName = "historyCount";
  static constexpr const char* kMenuName = "historyMenu";
  static constexpr const char* kExportName = "historyExport";
  static constexpr const char* kClearName = "historyClear";
  static constexpr const char* kCloseName = "historyClose";

  // Asks the user for the file to save to, suggesting `suggested`; empty when cancelled.
  using AskFileFunction = std::function<QString(QWidget* parent, const QString& suggested)>;

  // `main` outlives the window.
  HistoryWindow(window::MainPresenter& main, QWidget* parent);
  ~HistoryWindow() override;

  // Shown, brought up and activated, the list read again (the search kept).
  void Open();
  // A run was recorded: it shows first in the list.
  void RunRecorded() { presenter_.OnRunRecorded(); }

  window::HistoryPresenter& Presenter() { return presenter_; }

  // The standard save dialog (QFileDialog::getSaveFileName) at `suggested`.
  static QString AskFileName(QWidget* parent, const QString& suggested);
  // For tests: another way to ask for the file name.
  void SetAskFile(AskFileFunction ask) { askFile_ = std::move(ask); }

  // The view's part.
  void RowsChanged() override;
  bool AskYesNo(const std::string& question) override;
  std::optional<std::filesystem::path> AskCsvFile(const std::string& name) override;
  void ShowMessage(const std::string& text, bool warning) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The row's menu for `row` (-1: none) at `globalPos`; non-blocking.
  void OpenRowMenu(int row, const QPoint& globalPos);
  // The same for the selected row, placed at it (the menu key, Shift+F10).
  void OpenRowMenuAtSelection();
  void SizeColumns();

  window::HistoryPresenter presenter_;
  HistoryModel* model_ = nullptr;
  AskFileFunction askFile_;
  QPointer<QMessageBox> message_;
  QMenu* rowMenu_ = nullptr;
  std::vector<std::pair<QAction*, window::LinkAction>> rowActions_;
  int menuRow_ = -1;

  QLineEdit* search_ = nullptr;
  QTableView* list_ = nullptr;
  QLabel* count_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace brevimo
