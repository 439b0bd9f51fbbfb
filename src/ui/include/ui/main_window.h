// MainWindow: Brevimo's only window.
//
// A fixed 376 x 512 client area filled by the tab control 选择夹1 with the pages "主界面" and
// "关于". The seven controls are children of the tab control itself (positions count from its
// top-left corner, tab strip included), raised above its page widgets; the window shows and
// hides them from the two page control lists when the page changes.
//
// The window sees every key before the focused control does: Tab and Shift+Tab cycle through
// 编辑框1, 按钮1, 编辑框2, 按钮2 (visible and enabled ones only, with wrap-around), Esc closes,
// F1 does nothing. Enter starts nothing (no default buttons).
//
// It offers the shortening run the three window operations (texts in code page 936) and runs
// one shortening run per click of 按钮1. While a run waits for a service or evaluates an answer,
// the QtWaiter keeps the window live; a click during a wait starts a newer run and the
// interrupted one stops when its wait returns. Closing the window ends every wait at once and no
// run touches a control after.
//
// While any run is in progress the application shows a busy cursor; no control changes. A run
// that ends with no line at all (neither superseded nor cut short by the closing) leaves a
// window-modal message box listing the reasons the services gave, counted. Messages never block:
// each box is opened with open() and deletes itself when dismissed.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <vector>

#include "net/http_request.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"
#include "shortening/window_operations.h"
#include "ui/qt_waiter.h"
#include "window/run_tracker.h"
#include "window/window_model.h"

class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace brevimo {

// The run a click performs; RunShortening unless a test puts another in.
using RunFunction = std::function<int(const Catalogue&, WindowOperations&, const RunOptions&)>;
// Hands an address to the desktop; false when nothing could open it. QDesktopServices::openUrl
// unless a test puts another in.
using OpenUrlFunction = std::function<bool(const QUrl&)>;

class MainWindow final : public QWidget, public WindowOperations {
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
  // "http://" + portalHost + "/?src=lm&ls=" + referralCode.
  static QString SupportLink(const Settings& settings);
  // "没有得到短网址。" and one line per reason, counted, in order of first appearance.
  static QString NoLinkText(const std::vector<ServiceReport>& reports);

  // Click handler of 按钮1: one shortening run; returns when it is over or stopped.
  void OnGenerateClicked();
  // Click handler of 按钮2: hands the support link to the desktop; touches no control. When
  // nothing can open it, a message box shows the link for copying.
  void OnSupportClicked();
  // A message box about the settings file's error; the window runs on the built-in values.
  void ShowSettingsError(const std::string& error);

  // Window operations; after the window has closed they do nothing.
  std::string ReadInputBox() override;
  void ClearOutputBox() override;
  void AppendToOutputBox(std::string_view text) override;

  // For tests and tools: replace the run or the request limits, watch runs and waits.
  void SetRunFunction(RunFunction run) { run_ = std::move(run); }
  void SetOpenUrl(OpenUrlFunction open) { openUrl_ = std::move(open); }
  void SetHttpLimits(const HttpLimits& limits) { limits_ = limits; }
  bool IsClosed() const { return runs_.IsClosed(); }
  int RunsInProgress() const { return runs_.RunsInProgress(); }
  QtWaiter& Waiter() { return waiter_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void ShowPage(int index);
  QWidget* Widget(window::Control control) const;
  // Visible and enabled.
  bool Available(window::Control control) const;
  // Moves the focus along the focus order; does nothing when no control of it is available.
  void MoveFocus(bool forward);
  // Shows the busy cursor while a run is in progress and the window is open, and only then.
  void UpdateBusyCursor();
  // A window-modal message box that does not block; it replaces one still shown.
  void ShowMessage(const QString& text, bool warning);

  Settings settings_;
  Catalogue catalogue_;
  HttpLimits limits_;
  RunFunction run_;
  OpenUrlFunction openUrl_;
  QtWaiter waiter_;
  window::RunTracker runs_;
  bool busyCursorShown_ = false;
  QPointer<QMessageBox> message_;

  QTabWidget* tabs_ = nullptr;           // 选择夹1
  QLabel* addressLabel_ = nullptr;       // 标签1
  QLineEdit* inputBox_ = nullptr;        // 编辑框1
  QPushButton* generate_ = nullptr;      // 按钮1
  QPushButton* support_ = nullptr;       // 按钮2
  QPlainTextEdit* outputBox_ = nullptr;  // 编辑框2
  QLabel* aboutLabel_ = nullptr;         // 标签2
};

}  // namespace brevimo
