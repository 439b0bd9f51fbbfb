#include "ui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <limits>
#include <utility>

#include "qt_support.h"
#include "text/codepage.h"
#include "ui/qr_window.h"
#include "window/link_actions.h"
#include "window/window_model.h"

namespace brevimo {
namespace {

using window::Control;

// Every caption fits its control at this size, with the CJK glyphs of the system's sans font.
constexpr int kFontPixelSize = 12;

// A control of the window model's table: its name as object name, its geometry.
template <typename T>
T* Make(QWidget* parent, Control control) {
  const window::ControlSpec& spec = window::Spec(control);
  auto* widget = new T(parent);
  widget->setObjectName(Utf8(spec.name));
  widget->setGeometry(spec.geometry.left, spec.geometry.top, spec.geometry.width,
                      spec.geometry.height);
  return widget;
}

}  // namespace

MainWindow::MainWindow(Settings settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      presenter_(*this, waiter_, std::move(settings), "\n") {
  setWindowTitle(Utf8(window::kCaption));
  setWindowIcon(QIcon(QStringLiteral(":/icons/brevimo.png")));
  setFixedSize(kClientWidth, kClientHeight);
  QFont windowFont = font();
  windowFont.setPixelSize(kFontPixelSize);
  setFont(windowFont);
  BuildControls();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The frame is not known before the window is shown: at least the usual outer size.
    const QSize frame = frameGeometry().size().expandedTo(QSize(kOuterWidth, kOuterHeight));
    move(CentredPosition(screen->availableGeometry(), frame));
  }
  inputBox_->setFocus(Qt::OtherFocusReason);
  // The window sees each key before the focused control does.
  qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
  presenter_.Close();
  // Its presenter refers to this window's: it goes first.
  delete historyWindow_;
}

QPoint MainWindow::CentredPosition(const QRect& workArea, const QSize& frame) {
  const window::Point corner =
      window::CentredPosition({workArea.x(), workArea.y(), workArea.width(), workArea.height()},
                              frame.width(), frame.height());
  return {corner.x, corner.y};
}

QString MainWindow::AboutText(const std::string& contactAddress) {
  return Utf8(window::AboutText(contactAddress));
}

void MainWindow::BuildControls() {
  tabs_ = Make<QTabWidget>(this, Control::Tabs);
  tabs_->setTabPosition(QTabWidget::North);
  tabs_->setUsesScrollButtons(false);
  for (int page = 0; page < window::kPageCount; ++page) {
    tabs_->addTab(new QWidget, Utf8(window::PageCaption(page)));
  }
  // A click on a tab gives the tab control the focus, as on page "关于" where no control takes it.
  tabs_->tabBar()->setFocusPolicy(Qt::StrongFocus);

  addressLabel_ = Make<QLabel>(tabs_, Control::AddressLabel);
  addressLabel_->setTextFormat(Qt::PlainText);
  addressLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  addressLabel_->setText(Utf8(window::Spec(Control::AddressLabel).text));

  inputBox_ = Make<QLineEdit>(tabs_, Control::InputBox);
  inputBox_->setMaxLength(std::numeric_limits<int>::max());
  inputBox_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  generate_ = Make<QPushButton>(tabs_, Control::Generate);
  generate_->setText(Utf8(window::Spec(Control::Generate).text));

  support_ = Make<QPushButton>(tabs_, Control::Support);
  support_->setText(Utf8(window::Spec(Control::Support).text));

  for (QPushButton* button : {generate_, support_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
  }

  outputBox_ = Make<QPlainTextEdit>(tabs_, Control::OutputBox);
  outputBox_->setReadOnly(true);
  outputBox_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  outputBox_->setUndoRedoEnabled(false);
  outputBox_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  outputBox_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  outputBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outputBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outputBox_->setTabChangesFocus(true);
  outputBox_->setFocusPolicy(Qt::StrongFocus);

  aboutLabel_ = Make<QLabel>(tabs_, Control::AboutLabel);
  aboutLabel_->setTextFormat(Qt::PlainText);
  aboutLabel_->setWordWrap(true);
  aboutLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  aboutLabel_->setText(AboutText(presenter_.CurrentSettings().contactAddress));

  for (int page = 0; page < window::kPageCount; ++page) {
    for (Control control : window::PageControls(page)) {
      Widget(control)->raise();
      if (page != 0) Widget(control)->hide();
    }
  }

  KeepTabFrameVisible();

  connect(tabs_, &QTabWidget::currentChanged, this, &MainWindow::ShowPage);
  connect(generate_, &QPushButton::clicked, this, [this] { presenter_.OnGenerateClicked(); });
  connect(support_, &QPushButton::clicked, this, [this] { presenter_.OnSupportClicked(); });
}

QWidget* MainWindow::Widget(Control control) const {
  switch (control) {
    case Control::Tabs:
      return tabs_;
    case Control::AddressLabel:
      return addressLabel_;
    case Control::InputBox:
      return inputBox_;
    case Control::Generate:
      return generate_;
    case Control::Support:
      return support_;
    case Control::OutputBox:
      return outputBox_;
    case Control::AboutLabel:
      return aboutLabel_;
  }
  return nullptr;
}

bool MainWindow::Available(Control control) const {
  const QWidget* widget = Widget(control);
  return widget->isVisibleTo(this) && widget->isEnabled();
}

void MainWindow::ShowPage(int index) {
  if (index < 0 || index >= window::kPageCount) return;
  // A focused control about to be hidden hands the focus to the tab control first, so that
  // hiding it does not send the focus wandering through the other controls.
  QWidget* focused = QApplication::focusWidget();
  for (int page = 0; page < window::kPageCount; ++page) {
    if (page == index) continue;
    for (Control control : window::PageControls(page)) {
      if (Widget(control) == focused) tabs_->tabBar()->setFocus(Qt::OtherFocusReason);
    }
  }
  for (int page = 0; page < window::kPageCount; ++page) {
    if (page == index) continue;
    for (Control control : window::PageControls(page)) Widget(control)->hide();
  }
  for (Control control : window::PageControls(index)) {
    Widget(control)->show();
    Widget(control)->raise();
  }
  const auto first = window::FirstFocusOnPage(
      index, [this](Control control) { return Widget(control)->isEnabled(); });
  if (first) Widget(*first)->setFocus(Qt::OtherFocusReason);
}

void MainWindow::SwitchPage(bool forward) {
  tabs_->setCurrentIndex(window::NextPage(tabs_->currentIndex(), forward));
}

void MainWindow::KeepTabFrameVisible() {
  // The box is as wide as the tab control, whose frame runs along its right edge (and, when the
  // box reaches that far, its bottom edge): the box leaves those lines to the frame.
  const int line =
      std::max(1, tabs_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs_));
  const QRect box = outputBox_->geometry();
  const int right = std::min(box.right(), tabs_->width() - 1 - line);
  const int bottom = std::min(box.bottom(), tabs_->height() - 1 - line);
  outputBox_->setMask(QRegion(0, 0, right - box.left() + 1, bottom - box.top() + 1));
}

void MainWindow::MoveFocus(bool forward) {
  std::optional<Control> current;
  for (Control control : window::FocusOrder()) {
    if (Widget(control) == QApplication::focusWidget()) current = control;
  }
  const auto next =
      window::NextFocus(current, forward, [this](Control control) { return Available(control); });
  if (next) Widget(*next)->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (presenter_.IsClosed()) return false;
  if (watched == outputBox_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    // Taken from the box: no word gets selected.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      presenter_.OnOutputDoubleClicked(outputBox_->toPlainText().toStdString(),
                                       LineAt(mouse->position().toPoint()));
    }
    return true;
  }
  if ((watched == outputBox_ || watched == outputBox_->viewport()) &&
      event->type() == QEvent::ContextMenu) {
    const auto* menu = static_cast<QContextMenuEvent*>(event);
    if (menu->reason() == QContextMenuEvent::Mouse) {
      const QPoint at =
          outputBox_->viewport()->mapFrom(static_cast<QWidget*>(watched), menu->pos());
      OpenLinkMenu(LineAt(at), menu->globalPos());
    } else if (!linkMenu_ || !linkMenu_->isVisible()) {
      // Where the platform also sends the menu key itself, the menu is open already.
      OpenLinkMenuAtCaret();
    }
    return true;
  }
  if (event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != this) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers =
      key->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
  switch (key->key()) {
    case Qt::Key_Tab:
      if (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) {
        MoveFocus(modifiers == Qt::NoModifier);
        return true;
      }
      if (modifiers == Qt::ControlModifier ||
          modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        SwitchPage(modifiers == Qt::ControlModifier);
        return true;
      }
      return false;
    case Qt::Key_Backtab:
      if ((modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
        MoveFocus(false);
        return true;
      }
      if ((modifiers & ~Qt::ShiftModifier) == Qt::ControlModifier) {
        SwitchPage(false);
        return true;
      }
      return false;
    case Qt::Key_PageDown:
    case Qt::Key_PageUp:
      if (modifiers == Qt::ControlModifier) {
        SwitchPage(key->key() == Qt::Key_PageDown);
        return true;
      }
      return false;
    case Qt::Key_Escape:
      if (modifiers == Qt::NoModifier) {
        close();
        return true;
      }
      return false;
    case Qt::Key_F1:
      return true;  // no help
    case Qt::Key_Menu:
    case Qt::Key_F10:
      // The menu key or Shift+F10 on the output box: its menu for the caret's line.
      if (widget != outputBox_) return false;
      if ((key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
          (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        OpenLinkMenuAtCaret();
        return true;
      }
      return false;
    default:
      return false;
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing is never refused.
  presenter_.Close();
  if (qrWindow_) qrWindow_->close();
  if (historyWindow_) historyWindow_->close();
  event->accept();
}

void MainWindow::ShowBusyCursor(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void MainWindow::ShowMessage(const std::string& text, bool warning) {
  if (message_) message_->close();
  auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information,
                              Utf8(window::kCaption), Utf8(text), QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box->button(QMessageBox::Ok)->setText(Utf8(window::kOkCaption));
  message_ = box;
  box->open();  // window-modal, returns at once: no event loop of its own
}

bool MainWindow::OpenUrl(const std::string& link) {
  return QDesktopServices::openUrl(QUrl(Utf8(link)));
}

void MainWindow::ShowProgress(int done, int total) { launcher_.Show(done, total); }

std::string MainWindow::ReadInputBox() {
  if (presenter_.IsClosed()) return {};
  return inputBox_->text().toStdString();
}

void MainWindow::ClearOutputBox() {
  if (presenter_.IsClosed()) return;
  outputBox_->clear();
}

void MainWindow::AppendToOutputBox(std::string_view text) { AppendLine(text, Encoding::kCp936); }

void MainWindow::AppendLine(std::string_view text, Encoding encoding) {
  if (presenter_.IsClosed()) return;
  QString shown =
      encoding == Encoding::kUtf8 ? Utf8(text) : QString::fromStdString(Cp936ToUtf8(text));
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // Caret to the end (any selection of the user's is dropped), into view, then the text goes in
  // as an edit that cannot be undone: the box keeps no undo history.
  QTextCursor cursor(outputBox_->document());
  cursor.movePosition(QTextCursor::End);
  outputBox_->setTextCursor(cursor);
  outputBox_->ensureCursorVisible();
  cursor.insertText(shown);
  outputBox_->setTextCursor(cursor);
  outputBox_->ensureCursorVisible();
  if (!linkMenu_ && !menuPending_) {
    // The menu is made once the box holds a link to act on, after the line is shown.
    menuPending_ = true;
    QTimer::singleShot(0, this, [this] {
      if (!linkMenu_) BuildLinkMenu();
    });
  }
}

int MainWindow::LineAt(const QPoint& viewportPos) const {
  const QTextCursor cursor = outputBox_->cursorForPosition(viewportPos);
  // Below the last line of text the pointer is on no line.
  if (viewportPos.y() > outputBox_->cursorRect(cursor).bottom()) return -1;
  return cursor.blockNumber();
}

void MainWindow::OpenLinkMenuAtCaret() {
  const QRect caret = outputBox_->cursorRect();
  OpenLinkMenu(outputBox_->textCursor().blockNumber(),
               outputBox_->viewport()->mapToGlobal(caret.bottomLeft()));
}

void MainWindow::BuildLinkMenu() {
  // The box's own menu (copy the selection, select all, in the system language) below ours.
  // Made once: Qt looks up the standard items' theme icons every time it makes one, which takes
  // milliseconds where the icon theme lacks them.
  linkMenu_ = outputBox_->createStandardContextMenu();
  linkMenu_->setObjectName(QStringLiteral("linkMenu"));
  QAction* first = linkMenu_->actions().isEmpty() ? nullptr : linkMenu_->actions().first();
  for (const window::LinkMenuItem& item : window::LinkMenuItems()) {
    auto* action = new QAction(Utf8(item.caption), linkMenu_);
    connect(action, &QAction::triggered, this, [this, action = item.action] {
      presenter_.OnLinkAction(action, menuText_, menuLine_);
    });
    linkMenu_->insertAction(first, action);
    linkActions_.push_back(action);
  }
  linkMenu_->insertSeparator(first);
  auto* history = new QAction(Utf8(window::kHistoryMenuCaption), linkMenu_);
  history->setObjectName(QStringLiteral("historyAction"));
  connect(history, &QAction::triggered, this, [this] { presenter_.OnHistoryClicked(); });
  linkMenu_->insertAction(first, history);
  linkMenu_->insertSeparator(first);
}

void MainWindow::OpenLinkMenu(int line, const QPoint& globalPos) {
  if (!linkMenu_) BuildLinkMenu();
  if (linkMenu_->isVisible()) linkMenu_->hide();
  // The actions work on the box as it was when the menu opened.
  menuText_ = outputBox_->toPlainText().toStdString();
  menuLine_ = line;
  const bool onLink = window::LinkOnLine(menuText_, line).has_value();
  const bool anyLink = !window::LinksIn(menuText_).empty();
  const auto items = window::LinkMenuItems();
  for (std::size_t i = 0; i < items.size(); ++i) {
    linkActions_[i]->setEnabled(window::LinkItemEnabled(items[i], onLink, anyLink));
  }
  // The standard items' state, as the box sets it on a menu it makes.
  for (QAction* action : linkMenu_->actions()) {
    if (action->objectName() == QLatin1String("edit-copy")) {
      action->setEnabled(outputBox_->textCursor().hasSelection());
    } else if (action->objectName() == QLatin1String("select-all")) {
      action->setEnabled(!outputBox_->document()->isEmpty());
    }
  }
  linkMenu_->popup(globalPos);
}

void MainWindow::CopyText(const std::string& text) {
  QGuiApplication::clipboard()->setText(Utf8(text));
}

void MainWindow::ShowCopiedNote() {
  QToolTip::showText(QCursor::pos(), Utf8(window::kCopied), outputBox_, QRect(),
                     window::kCopiedNoteMs);
}

void MainWindow::ShowQrWindow(const std::string& link, const QrModules& code) {
  if (!qrWindow_) {
    qrWindow_ = new QrWindow(
        [this](const std::string& shown, const std::filesystem::path& file) {
          return presenter_.OnSaveQr(shown, file);
        },
        this);
  }
  qrWindow_->ShowLink(link, code);
}

void MainWindow::ShowHistoryWindow() {
  if (!historyWindow_) historyWindow_ = new HistoryWindow(presenter_, this);
  historyWindow_->Open();
}

void MainWindow::HistoryRecorded() {
  if (historyWindow_ && historyWindow_->isVisible()) historyWindow_->RunRecorded();
}

}  // namespace brevimo
