// MainWindow: Brevimo's only window on Windows, a thin Win32 view over the window model.
//
// A top-level window with a fixed dialog frame, caption, system menu and minimise button, whose
// 376 x 512 client area (at 96 dpi) is filled by comctl32's tab control 选择夹1 with the pages
// "主界面" and "关于". The seven controls are children of the tab control, with the model's
// geometry, texts and page lists; all use the system's default GUI font; the labels are drawn
// over the dialog face colour (the tab control is left unthemed for that). Geometry and font are
// scaled by the DPI of the window's monitor, and scaled anew when it changes (WM_DPICHANGED). The
// tab control's notifications and colour requests reach this window through a subclass of the tab
// control.
//
// The window sees each key before the focused control does (PreTranslate, called by every
// message loop of the program): Tab and Shift+Tab step through the model's focus order with
// wrap-around, Ctrl+Tab and Ctrl+PgDn select the next page and Ctrl+Shift+Tab and Ctrl+PgUp the
// previous one (wrapping around), Esc closes the window, Enter and F1 do nothing. Space clicks a
// focused button as the button itself handles it. A page selected by key or by a click on its tab
// puts the focus where the model says (the input box on "主界面", never the support button).
// The output box spans the tab control's width; its region keeps the tab control's right and
// bottom frame visible over it.
//
// The click flow is the window model's MainPresenter (window/presenter.h); the window is its
// view. It offers the runs the three window operations (the input box read as UTF-8, the output
// box's texts code page 936 shown through src/text's conversion), waiting through a Win32Waiter
// so the window stays live; closing the window ends every wait at once and no run touches a
// control after. While a run is in progress the cursor over the window is IDC_APPSTARTING.
// Messages are message boxes; 按钮2 hands the link to the shell, and the warning with the link
// shows when nothing took it or the program that did (Wine's winebrowser without a browser) gave
// up. The run's progress goes onto the taskbar button (winui/taskbar_progress.h) once the taskbar
// has announced it.
//
// The output box's link actions (window/link_actions.h) go through the presenter too. A
// double-click on a line copies its link (CF_UNICODETEXT) and shows kCopied in a tooltip near the
// pointer for kCopiedNoteMs; the box's own word selection does not happen. Its context menu
// (winui/link_menu.h) acts on the line under the pointer, or, opened from the keyboard (the menu
// key, Shift+F10), on the caret's line and at the caret. "显示二维码…" opens the QR window
// (winui/qr_window.h), one at a time, owned by this window. A line is a line of the box's text,
// however the box wraps it. "历史记录…" in that menu opens the history window
// (winui/history_window.h), one at a time, owned by this window and closed with it; a run
// recorded while it is open shows in it at once.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "window/presenter.h"
#include "window/window_model.h"
#include "winui/dpi.h"
#include "winui/history_window.h"
#include "winui/link_menu.h"
#include "winui/qr_window.h"
#include "winui/taskbar_progress.h"
#include "winui/win32_waiter.h"

namespace brevimo::winui {

class MainWindow final : public window::MainView {
 public:
  explicit MainWindow(Settings settings);
  ~MainWindow() override;  // destroys the window when it is still there
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window, centred on the work area, and its controls, page "主界面" selected; it
  // is not shown yet. False when Windows refused a window.
  bool Create(HINSTANCE instance);
  // Shows and activates the window; the input box gets the focus.
  void Show(int showCommand = SW_SHOWNORMAL);
  // When set, the window's end posts WM_QUIT (the program's message loop ends).
  void SetQuitOnDestroy(bool quit) { quitOnDestroy_ = quit; }

  HWND Handle() const { return hwnd_; }
  HWND ControlHandle(window::Control control) const { return controls_[static_cast<int>(control)]; }
  int Dpi() const { return dpi_; }

  // Handles the window's own keys before the focused control sees them; true when taken.
  bool PreTranslate(const MSG& msg);

  // Window operations; after the window has closed they do nothing.
  std::string ReadInputBox() override;
  void ClearOutputBox() override;
  void AppendToOutputBox(std::string_view text) override;
  // A line in UTF-8 is shown as it is, every character included; one in code page 936 converted.
  void AppendLine(std::string_view text, Encoding encoding) override;

  // The click flow; tests and tools drive the window and replace its run through it.
  window::MainPresenter& Presenter() { return presenter_; }
  Win32Waiter& Waiter() { return waiter_; }
  // For tests: replace the message box (the history window's too).
  void SetShowMessage(ShowMessageFunction show) {
    history_.SetShowMessage(show);
    showMessage_ = std::move(show);
  }
  // For tests: another taskbar (see TaskbarProgress).
  void SetTaskbarFactory(TaskbarProgress::Factory factory) {
    taskbar_.SetFactory(std::move(factory));
  }
  // For tests and tools: replace the menus' tracking (the history window's too), or the QR
  // window's question for a file.
  void SetTrackMenu(TrackMenuFunction track) {
    history_.SetTrackMenu(track);
    trackMenu_ = std::move(track);
  }
  void SetAskSaveFile(AskSaveFileFunction ask) { qr_.SetAskSaveFile(std::move(ask)); }
  // The QR window (its handle is null while it is closed) and the tooltip of kCopied (null until
  // first shown).
  const QrWindow& Qr() const { return qr_; }
  // The history window (its handle is null while it is closed); tests replace its questions.
  HistoryWindow& History() { return history_; }
  HWND CopiedNote() const { return note_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK TabsProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK OutputBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR self);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT ControlColour(HDC dc, HWND control);

  // Sizes the window for its DPI and centres it on its monitor's work area.
  void PlaceCentred();
  // Puts every control at its place and gives it the font, both at the window's DPI.
  void LayOut();
  // The window moved to a monitor of `dpi`: it takes the size Windows suggests, and the
  // controls and the font are scaled anew.
  void ChangeDpi(int dpi, const RECT& suggested);
  bool BuildControls(HINSTANCE instance);
  HWND CreateControl(HINSTANCE instance, const window::ControlSpec& spec);
  void ShowPage(int page);
  // Ctrl+Tab and the like: selects the next (previous) page, wrapping around.
  void SwitchPage(bool forward);
  // Gives the output box a region that leaves the tab control's right and bottom frame visible.
  void KeepTabFrameVisible();
  void MoveFocus(bool forward);
  void RestoreFocus();
  // The control of the focus order `handle` is, if any.
  std::optional<window::Control> FocusOrderControl(HWND handle) const;
  // Visible (by its own style, so that it holds while the window is hidden) and enabled.
  bool Available(window::Control control) const;
  // Asks Windows for the cursor anew when the mouse is over the window (WM_SETCURSOR).
  void UpdateCursor();
  // The output box's text, as UTF-8.
  std::string OutputText() const;
  // The line (of the text, from 0) holding the output box's character under `point` (the box's
  // client coordinates), or holding the caret.
  int OutputLineAt(POINT point) const;
  int OutputCaretLine() const;
  // The output box's context menu at `at` (screen coordinates) for line `line`.
  void ShowOutputMenu(POINT at, int line);
  void RunOutputCommand(UINT command, int line);
  // Hands `link` to the shell; when the program that took it gives up, the link's warning shows.
  bool OpenWithShell(const std::string& link);

  // The view's part of the click flow.
  void ShowMessage(const std::string& text, bool warning) override;
  void ShowBusyCursor(bool busy) override;
  bool OpenUrl(const std::string& link) override;
  void ShowProgress(int done, int total) override;
  void CopyText(const std::string& text) override;
  void ShowCopiedNote() override;
  void ShowQrWindow(const std::string& link, const QrModules& code) override;
  void ShowHistoryWindow() override;
  void HistoryRecorded() override;

  Win32Waiter waiter_;
  window::MainPresenter presenter_;  // after the waiter it uses
  ShowMessageFunction showMessage_;
  bool quitOnDestroy_ = false;

  HWND hwnd_ = nullptr;
  int dpi_ = kBaseDpi;  // of the monitor the window is on
  GuiFont font_;
  std::array<HWND, window::kControlCount> controls_{};
  WNDPROC tabsProc_ = nullptr;  // the tab control's own window procedure
  TrackMenuFunction trackMenu_;
  QrWindow qr_;
  HistoryWindow history_;           // after the presenter it uses
  HWND note_ = nullptr;             // the tooltip that shows kCopied
  std::optional<POINT> notePoint_;  // where the last double-click was, on the screen
  MenuKeyFallback menuKey_;         // the output box's menu key under Wine
  // The links handed to the shell whose programs are still watched, by number.
  std::map<int, std::string> openedLinks_;
  int lastOpened_ = 0;
  HWND lastFocus_ = nullptr;  // the focus when the window was last deactivated
  TaskbarProgress taskbar_;
};

// Runs the program's message loop until WM_QUIT, every message through `window`'s keys first;
// returns WM_QUIT's exit code.
int RunMessageLoop(MainWindow& window);

}  // namespace brevimo::winui
