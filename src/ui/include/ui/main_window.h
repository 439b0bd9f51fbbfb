// MainWindow: Brevimo's only window.
//
// A fixed 376 x 512 client area filled by the tab control 选择夹1 with the pages "主界面" and
// "关于". The seven controls are children of the tab control itself (positions count from its
// top-left corner, tab strip included), raised above its page widgets; the window shows and
// hides them from the two page control lists when the page changes.
//
// The window sees every key before the focused control does: Tab and Shift+Tab cycle through
// 编辑框1, 按钮1, 编辑框2, 按钮2 (visible and enabled ones only, with wrap-around), Esc closes,
// F1 does nothing. Enter starts nothing (no default buttons). Ctrl+Tab and Ctrl+PgDn select the
// next page, Ctrl+Shift+Tab and Ctrl+PgUp the previous one, wrapping around; a page selected by
// key or by a click on its tab puts the focus where the model says (the input box on "主界面").
// The output box spans the tab control's width; its mask keeps the tab control's right and bottom
// frame lines visible over it.
//
// The output box's link actions (window/link_actions.h) go through the presenter: the window
// takes the box's double-clicks (no word is selected) and its context menu, opened by the mouse
// for the line under the pointer (none below the last line) or by the menu key or Shift+F10 for
// the caret's line. The menu is the box's standard one (copy the selection, select all, in the
// system language) with the link actions and a separator above. A copy goes to the clipboard as
// text, and the double-click's kCopied is a tool tip at the pointer for kCopiedNoteMs. The QR
// window (ui/qr_window.h) is a child window, made at its first use and kept, one at a time.
// Below the link items, after a separator, the menu offers "历史记录…" (always enabled), which
// opens the history window (ui/history_window.h), kept in the same way; a run recorded while it
// is shown is read into it at once. Closing the main window closes both.
// Links go to the desktop through QDesktopServices, which cannot tell when the program it
// started gives up, so OnLinkOpenFailed comes only from a refusal there and then.
//
// The click flow is the window model's MainPresenter (window/presenter.h); the window is its
// view. It offers the runs the three window operations (texts in code page 936); while a run
// waits for a service or evaluates an answer, the QtWaiter keeps the window live. Closing the
// window ends every wait at once and no run touches a control after. The busy cursor is the
// application's override cursor; no control changes during a run. Messages are window-modal
// message boxes that never block: each is opened with open(), deletes itself when dismissed and
// replaces one still shown. The run's progress goes to the launcher entry (ui/launcher_entry.h).
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "ui/history_window.h"
#include "ui/launcher_entry.h"
#include "ui/qr_window.h"
#include "ui/qt_waiter.h"
#include "window/presenter.h"
#include "window/window_model.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace brevimo {

class MainWindow final : public QWidget, public window::MainView {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = window::kClientWidth;
  static constexpr int kClientHeight = window::kClientHeight;
  static constexpr int kOuterWidth = window::kOuterWidth;
  static constexpr int kOuterHeight = window::kOuterHeight;

  explicit MainWindow(Settings settings, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Top-left corner of a frame of `frame` size centred on `workArea` (integer division), then
  // moved inside the work area where it would stick out; a frame larger than the work area
  // keeps its top-left corner (title bar) on it.
  static QPoint CentredPosition(const QRect& workArea,
                                const QSize& frame = {kOuterWidth, kOuterHeight});
  // The about text: eight lines separated by "\n", with `contactAddress` in the fourth.
  static QString AboutText(const std::string& contactAddress);

  // Window operations; after the window has closed they do nothing.
  std::string ReadInputBox() override;
  void ClearOutputBox() override;
  void AppendToOutputBox(std::string_view text) override;
  // A line in UTF-8 is shown as it is, every character included; one in code page 936 converted.
  void AppendLine(std::string_view text, Encoding encoding) override;

  // The click flow; tests and tools drive the window and replace its run through it.
  window::MainPresenter& Presenter() { return presenter_; }
  QtWaiter& Waiter() { return waiter_; }
  // For tests: the run's progress goes to the launcher entry on `bus` instead of the session bus.
  void SetLauncherBus(const QDBusConnection& bus) { launcher_ = LauncherEntry(bus); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void ShowPage(int index);
  // Ctrl+Tab and the like: the next (previous) page, wrapping around.
  void SwitchPage(bool forward);
  // The output box shows nothing over the tab control's right and bottom frame lines.
  void KeepTabFrameVisible();
  QWidget* Widget(window::Control control) const;
  // Visible and enabled.
  bool Available(window::Control control) const;
  // Moves the focus along the focus order; does nothing when no control of it is available.
  void MoveFocus(bool forward);
  // The output box's line (from 0) at a point of its viewport; -1 below the last line.
  int LineAt(const QPoint& viewportPos) const;
  // The output box's menu: the link actions (window/link_actions.h), a separator, then the box's
  // standard items; made after the first line is appended (or at its first use) and kept.
  void BuildLinkMenu();
  // The menu for `line`, its items enabled for it; non-blocking.
  void OpenLinkMenu(int line, const QPoint& globalPos);
  // The same for the caret's line, placed at the caret (the menu key, Shift+F10).
  void OpenLinkMenuAtCaret();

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

  QtWaiter waiter_;
  LauncherEntry launcher_;
  window::MainPresenter presenter_;  // after the waiter it uses
  QPointer<QMessageBox> message_;
  QPointer<QMenu> linkMenu_;           // the output box's menu, once made
  std::vector<QAction*> linkActions_;  // its link items, in LinkMenuItems' order
  std::string menuText_;               // the box's text and the line the menu was opened for
  int menuLine_ = -1;
  bool menuPending_ = false;               // to be made once the events in the queue are handled
  QPointer<QrWindow> qrWindow_;            // one at a time, kept once opened
  QPointer<HistoryWindow> historyWindow_;  // the same

  QTabWidget* tabs_ = nullptr;           // 选择夹1
  QLabel* addressLabel_ = nullptr;       // 标签1
  QLineEdit* inputBox_ = nullptr;        // 编辑框1
  QPushButton* generate_ = nullptr;      // 按钮1
  QPushButton* support_ = nullptr;       // 按钮2
  QPlainTextEdit* outputBox_ = nullptr;  // 编辑框2
  QLabel* aboutLabel_ = nullptr;         // 标签2
};

}  // namespace brevimo
