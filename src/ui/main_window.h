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
// one shortening run per click of 按钮1. While a run waits for a service, the QtWaiter keeps the
// window live; a click during a wait starts a newer run and the interrupted one stops when its
// wait returns. Closing the window ends every wait at once and no run touches a control after.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "net/http_request.h"
#include "shortening/catalogue.h"
#include "shortening/settings.h"
#include "shortening/shortening_run.h"
#include "shortening/window_operations.h"
#include "ui/qt_waiter.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace brevimo {

// The run a click performs; RunShortening unless a test puts another in.
using RunFunction = std::function<int(const Catalogue&, WindowOperations&, const RunOptions&)>;

class MainWindow final : public QWidget, public WindowOperations {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 376;
  static constexpr int kClientHeight = 512;
  static constexpr int kOuterWidth = 380;
  static constexpr int kOuterHeight = 536;

  explicit MainWindow(Settings settings, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Top-left corner of the outer frame, centred by the outer size on `screen` (integer division).
  static QPoint CentredPosition(const QRect& screen);
  // The about text: eight lines separated by "\n", with `contactAddress` in the fourth.
  static QString AboutText(const std::string& contactAddress);
  // "http://" + portalHost + "/?src=lm&ls=" + referralCode.
  static QString SupportLink(const Settings& settings);

  // Click handler of 按钮1: one shortening run; returns when it is over or stopped.
  void OnGenerateClicked();
  // Click handler of 按钮2: hands the support link to the desktop; touches no control.
  void OnSupportClicked();

  // Window operations; after the window has closed they do nothing.
  std::string ReadInputBox() override;
  void ClearOutputBox() override;
  void AppendToOutputBox(std::string_view text) override;

  // For tests and tools: replace the run or the request limits, watch runs and waits.
  void SetRunFunction(RunFunction run) { run_ = std::move(run); }
  void SetHttpLimits(const HttpLimits& limits) { limits_ = limits; }
  bool IsClosed() const { return closed_; }
  int RunsInProgress() const { return runsInProgress_; }
  QtWaiter& Waiter() { return waiter_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void ShowPage(int index);
  // Moves the focus along the focus order; does nothing when no control of it is available.
  void MoveFocus(bool forward);

  Settings settings_;
  Catalogue catalogue_;
  HttpLimits limits_;
  RunFunction run_;
  QtWaiter waiter_;
  std::uint64_t generation_ = 0;
  int runsInProgress_ = 0;
  bool closed_ = false;

  QTabWidget* tabs_ = nullptr;           // 选择夹1
  QLabel* addressLabel_ = nullptr;       // 标签1
  QLineEdit* inputBox_ = nullptr;        // 编辑框1
  QPushButton* generate_ = nullptr;      // 按钮1
  QPushButton* support_ = nullptr;       // 按钮2
  QPlainTextEdit* outputBox_ = nullptr;  // 编辑框2
  QLabel* aboutLabel_ = nullptr;         // 标签2

  std::array<std::vector<QWidget*>, 2> pageControls_;
  std::array<QWidget*, 4> focusOrder_{};
};

}  // namespace brevimo
