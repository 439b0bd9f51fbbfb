// HistoryWindow: the history window on Windows (window/history_window.h), a thin Win32 view over
// HistoryPresenter, owned by the main window and one at a time.
//
// A normal resizable top-level window titled kHistoryTitle, not modal. From the top: the search
// box (an edit box showing kHistorySearchCue while empty, EM_SETCUEBANNER), whose every change
// goes to the presenter at once; the list, comctl32's ListView in report form with
// LVS_OWNERDATA: it holds no items, only their count, and asks for the text of the cells it
// draws (LVN_GETDISPINFOW), which the presenter's HistoryList gives; whole rows, one selected at a
// time. Under the list, the count line (HistoryCountText) at the left and the buttons
// kExportCsvCaption, kClearHistoryCaption and kCloseCaption (id IDCANCEL: Esc closes the window,
// through IsDialogMessage, which the program's message loops call through PreTranslate) at the
// right. The controls follow the window's size and DPI.
//
// A double-click on a row copies its link; the context menu on a row (the mouse, the menu key or
// Shift+F10 on the selected row) offers the link items of the output box that act on one link
// (window/link_actions.h), grayed on a row without a link. Questions, messages and the save
// dialog come up over this window; tests replace them, and the menu's tracking.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "window/history_window.h"
#include "window/presenter.h"
#include "winui/dpi.h"
#include "winui/link_menu.h"
#include "winui/qr_window.h"

namespace brevimo::winui {

// Shows a message to the user; a MessageBoxW unless a test puts another in.
using ShowMessageFunction = std::function<void(const std::wstring& text, bool warning)>;
// Asks `question` with Yes and No (No the default); true for Yes. A MessageBoxW unless a test
// puts another in.
using AskYesNoFunction = std::function<bool(const std::wstring& question)>;
// Shows a popup menu at `at` (screen coordinates) and returns the command chosen, 0 for none;
// TrackPopupMenuEx unless a test puts another in.
using TrackMenuFunction = std::function<UINT(HMENU menu, POINT at)>;

// The control ids of the window's children.
inline constexpr int kHistorySearchId = 301;
inline constexpr int kHistoryListId = 302;
inline constexpr int kHistoryCountId = 303;
inline constexpr int kHistoryExportId = 304;
inline constexpr int kHistoryClearId = 305;
inline constexpr int kHistoryCloseId = IDCANCEL;

class HistoryWindow final : public window::HistoryView {
 public:
  // `main` outlives the window; its history is the one shown.
  explicit HistoryWindow(window::MainPresenter& main);
  ~HistoryWindow() override;  // destroys the window when it is still there
  HistoryWindow(const HistoryWindow&) = delete;
  HistoryWindow& operator=(const HistoryWindow&) = delete;

  // Opens the window owned by `owner`, or brings the open one up; then the history is read
  // again. False when Windows refused a window.
  bool Show(HWND owner);
  void Close();

  HWND Handle() const { return hwnd_; }
  HWND Item(int id) const { return hwnd_ != nullptr ? GetDlgItem(hwnd_, id) : nullptr; }
  window::HistoryPresenter& Presenter() { return presenter_; }

  // Esc, Tab and Enter for the window's controls; true when taken.
  bool PreTranslate(const MSG& msg);

  void SetShowMessage(ShowMessageFunction show) { showMessage_ = std::move(show); }
  void SetAskYesNo(AskYesNoFunction ask) { askYesNo_ = std::move(ask); }
  void SetAskCsvFile(AskSaveFileFunction ask) { askCsvFile_ = std::move(ask); }
  void SetTrackMenu(TrackMenuFunction track) { trackMenu_ = std::move(track); }

  // The view's part, for the presenter.
  void RowsChanged() override;
  bool AskYesNo(const std::string& question) override;
  std::optional<std::filesystem::path> AskCsvFile(const std::string& name) override;
  void ShowMessage(const std::string& text, bool warning) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR id, DWORD_PTR self);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleNotify(const NMHDR& header);
  bool Create(HWND owner);
  // Puts the controls in their places for the client area's size at the window's DPI.
  void LayOut();
  // The columns' widths at the window's DPI.
  void SizeColumns();
  // The row's context menu at `at` (screen coordinates); `row` -1 for none.
  void ShowRowMenu(POINT at, int row);
  // The row of the list under `at` (the list's client coordinates); -1 for none.
  int RowAt(POINT at) const;
  int SelectedRow() const;

  window::HistoryPresenter presenter_;
  ShowMessageFunction showMessage_;
  AskYesNoFunction askYesNo_;
  AskSaveFileFunction askCsvFile_;
  TrackMenuFunction trackMenu_;
  HWND hwnd_ = nullptr;
  int dpi_ = kBaseDpi;
  GuiFont font_;
  std::wstring cell_;        // the text handed to the list for the cell it draws
  MenuKeyFallback menuKey_;  // the list's menu key under Wine
};

// GetSaveFileNameW for a CSV file: the filter kCsvFilter, ".csv" added when no extension is
// typed, the overwrite question asked.
std::optional<std::filesystem::path> AskSaveCsvFile(HWND owner, const std::wstring& suggested);

}  // namespace brevimo::winui
