// MainPresenter: what the main window does when it is used, the same in every window (Qt on
// Linux, Win32 on Windows).
//
// It keeps the settings and the catalogue built from them, and runs one shortening run per click
// of 按钮1 (OnGenerateClicked) through the window's three window operations and its waiter: a
// click during a wait starts a newer run and the interrupted one stops when its wait returns;
// closing the window (Close) stops every run and ends every wait at once. While a run is in
// progress in an open window the view shows a busy cursor, switched on and off only when that
// changes. A run that ends with no line at all, neither superseded nor cut short by the closing,
// shows the model's no-link message. A click while the input box holds nothing but white space
// starts no run: the output box stays as it is and the model's kEmptyAddress message shows.
// The run's progress, the count of services that have answered out of those asked, goes to the
// view as each one answers (the newest run's only) and is taken away when that run ends or the
// window closes; it is shown outside the main page's controls, where the desktop offers a place.
// 按钮2 (OnSupportClicked) hands the support link to the desktop; when nothing can open it a
// warning shows the link for copying. The output box's link actions (window/link_actions.h):
// a double-click copies the line's link and shows kCopied near the pointer; the context menu
// copies the link under the pointer or every link, opens it (a warning with the link when
// nothing can), or shows its QR code in the QR window (a warning when the link cannot be one);
// the QR window saves the code as a PNG file (a warning naming the file when that fails).
// "历史记录…" opens the history window. Each run that got an answer from at least one service is
// recorded in the history (history/history.h, source "window") unless the settings say not to;
// a history that cannot be written is told once, in a warning, and changes nothing else. A
// settings file's error is shown as a warning. After the window has closed no message is shown.
//
// The window is a MainView: it shows the messages (lines joined by its own line separator), the
// busy cursor and the link, and offers the run its boxes. Tests and tools replace the run, the
// browser call and the request limits here, and watch the runs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_request.h"
#include "qr/qr_code.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"
#include "shortening/window_operations.h"
#include "window/dispatching_waiter.h"
#include "window/link_actions.h"
#include "window/run_tracker.h"

namespace brevimo::window {

// The window as the presenter sees it: the three window operations a run uses, and these.
class MainView : public WindowOperations {
 public:
  // A message to the user (UTF-8), a warning or a piece of information; it does not block.
  virtual void ShowMessage(const std::string& text, bool warning) = 0;
  // The busy cursor over the window on or off.
  virtual void ShowBusyCursor(bool busy) = 0;
  // Hands `link` to the desktop's browser; false when nothing could open it.
  virtual bool OpenUrl(const std::string& link) = 0;
  // The run's progress: `done` of `total` services have answered; `total` 0 takes it away. A
  // window whose desktop offers no place for it does nothing.
  virtual void ShowProgress(int done, int total) = 0;
  // `text` (UTF-8) to the clipboard as text.
  virtual void CopyText(const std::string& text) = 0;
  // kCopied near the pointer for about kCopiedNoteMs; nothing else changes.
  virtual void ShowCopiedNote() = 0;
  // The QR window for `link`, showing `code`: opened, or brought up and made to show this link
  // when it is open already (one at a time).
  virtual void ShowQrWindow(const std::string& link, const QrModules& code) = 0;
  // The history window (window/history_window.h): opened, or brought up when it is open.
  virtual void ShowHistoryWindow() = 0;
  // A run was recorded in the history (MainPresenter::LastRecorded): an open history window
  // shows it (HistoryPresenter::OnRunRecorded).
  virtual void HistoryRecorded() {}
};

// The run a click performs; RunShortening unless a test puts another in.
using RunFunction = std::function<int(const Catalogue&, WindowOperations&, const RunOptions&)>;
// Opens a link; the view's OpenUrl unless a test puts another in (an empty one: the view's).
using OpenUrlFunction = std::function<bool(const std::string& link)>;

// The settings in force, found as the command line finds them: the file `named` (brevimo
// --config FILE) when given, which must exist, else the user's settings file, else the public
// services file installed with the program, else the built-in values; or what is wrong with the
// file, and the window then starts with the built-in values and shows the error.
SettingsLoad LoadWindowSettings(const std::filesystem::path& named = {});

class MainPresenter {
 public:
  // `view` and `waiter` outlive the presenter; `lineSeparator` joins the lines of a message
  // ("\n" for Qt, "\r\n" for Win32).
  MainPresenter(MainView& view, DispatchingWaiter& waiter, Settings settings,
                std::string_view lineSeparator);
  MainPresenter(const MainPresenter&) = delete;
  MainPresenter& operator=(const MainPresenter&) = delete;

  const Settings& CurrentSettings() const { return settings_; }

  // Click handler of 按钮1: one shortening run; returns when it is over or stopped.
  void OnGenerateClicked();
  // Click handler of 按钮2: touches no control.
  void OnSupportClicked();
  // A double-click on line `line` (from 0) of the output box holding `boxText` (UTF-8): the
  // line's link to the clipboard and kCopied shown; nothing on a line without a link.
  void OnOutputDoubleClicked(std::string_view boxText, int line);
  // A context-menu item chosen on line `line` of the output box (the line under the pointer, or
  // the caret's when the keyboard opened the menu); nothing when it needs a link and the line
  // holds none.
  void OnLinkAction(LinkAction action, std::string_view boxText, int line);
  // The same on `link` itself (a link of the history window); kCopyAllLinks does nothing.
  void OnLinkAction(LinkAction action, const std::string& link);
  // A double-click on `link` in a list of links: copied, and kCopied shown.
  void OnLinkDoubleClicked(const std::string& link);
  // "历史记录…" in the output box's context menu.
  void OnHistoryClicked();
  // The program the desktop started for `link` (the support link, or one opened by OnLinkAction)
  // gave up after it was handed over (no browser after all): the same warning as when nothing
  // could open it.
  void OnLinkOpenFailed(const std::string& link);
  // The QR window's "保存为 PNG…", once the user chose `file`: the code of `link` written there at
  // kQrFilePixelsPerModule, replacing the file; false (and a warning) when that failed.
  bool OnSaveQr(const std::string& link, const std::filesystem::path& file);
  // The settings file's error, if there is one; the window runs on the built-in values.
  void ShowSettingsError(const std::string& error);
  // The window closes: every run stops, every wait ends, the busy cursor goes.
  void Close();

  bool IsClosed() const { return runs_.IsClosed(); }
  bool Busy() const { return runs_.Busy(); }
  int RunsInProgress() const { return runs_.RunsInProgress(); }

  // For tests and tools: replace the run, the browser call or the request limits.
  void SetRunFunction(RunFunction run) { run_ = std::move(run); }
  void SetOpenUrl(OpenUrlFunction open) { openUrl_ = std::move(open); }
  void SetHttpLimits(const HttpLimits& limits) { limits_ = limits; }
  // The history file runs are recorded in and the history window reads; DefaultHistoryPath()
  // unless set. An empty path: no history.
  void SetHistoryPath(std::filesystem::path path) { historyPath_ = std::move(path); }
  const std::filesystem::path& HistoryPath() const { return historyPath_; }
  // The history line of the run recorded last (empty before the first).
  const std::string& LastRecorded() const { return lastRecorded_; }

 private:
  void UpdateBusyCursor();
  // Shows the progress of a run over `total` services unless the window has closed; total 0
  // takes it away (once).
  void ShowProgress(int done, int total);
  // Shows `text` unless the window has closed.
  void ShowMessage(const std::string& text, bool warning);
  // Hands `link` to the desktop; a warning with the link when nothing could open it.
  void OpenLink(const std::string& link);
  // Records the run of `address` that made `reports`.
  void RecordRun(std::string_view address, const std::vector<ServiceReport>& reports);

  MainView& view_;
  DispatchingWaiter& waiter_;
  Settings settings_;
  Catalogue catalogue_;
  std::string lineSeparator_;
  HttpLimits limits_;
  RunFunction run_;
  OpenUrlFunction openUrl_;
  RunTracker runs_;
  bool busyCursorShown_ = false;
  bool progressShown_ = false;
  std::filesystem::path historyPath_;
  bool historyWarned_ = false;
  std::string lastRecorded_;
};

}  // namespace brevimo::window
