#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QUrl>
#include <algorithm>
#include <limits>
#include <utility>

#include "text/codepage.h"

namespace brevimo {
namespace {

// Captions and the about text's fixed lines.
constexpr char kCaption[] = "Brevimo by Tarsen";
constexpr char kMainPage[] = "主界面";
constexpr char kAboutPage[] = "关于";
constexpr char kAddressLabel[] = "原网址（不带http://）";
constexpr char kGenerateCaption[] = "生成短网址";
constexpr char kSupportCaption[] = "小手一点支持作者";
constexpr char kOkCaption[] = "确定";

// Messages.
constexpr char kNoLink[] = "没有得到短网址。";
constexpr char kNoBrowser[] = "没有可以打开网址的浏览器。请复制这个网址，在浏览器中打开：";
constexpr char kSettingsError[] = "设置文件有误，本次使用内置设置：";

// Short Chinese names of the reasons a service gives no line, by the run's English text.
constexpr std::pair<const char*, const char*> kReasonNames[] = {
    {"timed out", "超时"},
    {"connect refused", "连接被拒绝"},
    {"host not found", "找不到主机"},
    {"address refused", "网址被拒绝"},
    {"TLS refused", "安全连接失败"},
    {"too many redirects", "重定向次数过多"},
    {"redirect refused", "重定向被拒绝"},
    {"over a size cap", "答复过大"},
    {"read failed", "读取失败"},
    {"cancelled", "已取消"},
    {"empty answer", "答复为空"},
    {"no match", "答复中没有短网址"},
    {"several matches", "答复中有多个短网址"},
    {"not a link", "答复不是网址"},
    {"error status", "错误状态"},
    {"request failed", "请求失败"},
};

// The English reason of a report: the request's error by its code (its message may carry
// details), else the run's reason, else the outcome's own name.
std::string EnglishReason(const ServiceReport& report) {
  if (report.error != HttpErrorCode::kNone) return DefaultMessage(report.error);
  if (!report.reason.empty()) return report.reason;
  switch (report.outcome) {
    case ServiceOutcome::NoMatch:
      return "no match";
    case ServiceOutcome::SeveralMatches:
      return "several matches";
    case ServiceOutcome::NotALink:
      return "not a link";
    case ServiceOutcome::RequestFailed:
    case ServiceOutcome::LineAppended:
      break;
  }
  return "request failed";
}

// Keeps every service's report of one run.
class ReportCollector final : public RunObserver {
 public:
  void ServiceFinished(const ServiceReport& report) override { reports.push_back(report); }
  std::vector<ServiceReport> reports;
};

// Every caption fits its control at this size, with the CJK glyphs of the system's sans font.
constexpr int kFontPixelSize = 12;

template <typename T>
T* Make(QWidget* parent, const char* name, QRect geometry) {
  auto* widget = new T(parent);
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(geometry);
  return widget;
}

bool TakesFocus(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) != nullptr ||
         qobject_cast<const QPushButton*>(widget) != nullptr ||
         qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

}  // namespace

MainWindow::MainWindow(Settings settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      settings_(std::move(settings)),
      catalogue_(BuildCatalogue(settings_)),
      run_(RunShortening),
      openUrl_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
  setWindowTitle(QString::fromUtf8(kCaption));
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
  closed_ = true;
  waiter_.Abandon();
  UpdateBusyCursor();
}

QPoint MainWindow::CentredPosition(const QRect& workArea, const QSize& frame) {
  // Centred, then the far edge pulled inside, then the near edge, which wins when the frame is
  // larger than the work area.
  const auto place = [](int start, int length, int size) {
    const int centred = start + (length - size) / 2;
    return std::max(std::min(centred, start + length - size), start);
  };
  return {place(workArea.x(), workArea.width(), frame.width()),
          place(workArea.y(), workArea.height(), frame.height())};
}

QString MainWindow::AboutText(const std::string& contactAddress) {
  const QString indent(5, QLatin1Char(' '));
  const QStringList lines = {
      QString(31, QLatin1Char(' ')) + QString::fromUtf8("说明"),
      indent +
          QString::fromUtf8("批量生成短网址的一个小工具，如发现更多缩短网址需要添加，发邮件至"),
      QString(),
      QString::fromStdString(contactAddress) + QString::fromUtf8("。"),
      indent,
      indent + QString::fromUtf8("本工具由于需要向各大短网址缩短平台发送数据请求，杀软360"),
      QString(),
      QString::fromUtf8("等多管闲事的容易报毒，添加信任即可。"),
  };
  return lines.join(QLatin1Char('\n'));
}

QString MainWindow::SupportLink(const Settings& settings) {
  return QStringLiteral("http://") + QString::fromStdString(settings.portalHost) +
         QStringLiteral("/?src=lm&ls=") + QString::fromStdString(settings.referralCode);
}

QString MainWindow::ReasonText(const ServiceReport& report) {
  const std::string english = EnglishReason(report);
  for (const auto& [key, name] : kReasonNames) {
    if (english == key) return QString::fromUtf8(name);
  }
  return QString::fromStdString(english);
}

QString MainWindow::NoLinkText(const std::vector<ServiceReport>& reports) {
  std::vector<std::pair<QString, int>> counted;
  for (const ServiceReport& report : reports) {
    if (report.outcome == ServiceOutcome::LineAppended) continue;
    const QString reason = ReasonText(report);
    auto found = std::find_if(counted.begin(), counted.end(),
                              [&](const auto& entry) { return entry.first == reason; });
    if (found == counted.end()) {
      counted.emplace_back(reason, 1);
    } else {
      ++found->second;
    }
  }
  QStringList lines = {QString::fromUtf8(kNoLink)};
  for (const auto& [reason, count] : counted) {
    lines << reason + QString::fromUtf8("：") + QString::number(count) + QString::fromUtf8(" 个");
  }
  return lines.join(QLatin1Char('\n'));
}

void MainWindow::BuildControls() {
  tabs_ = Make<QTabWidget>(this, "选择夹1", {0, 0, kClientWidth, kClientHeight});
  tabs_->setTabPosition(QTabWidget::North);
  tabs_->setUsesScrollButtons(false);
  tabs_->addTab(new QWidget, QString::fromUtf8(kMainPage));
  tabs_->addTab(new QWidget, QString::fromUtf8(kAboutPage));
  // A click on a tab gives the tab control the focus, as on page "关于" where no control takes it.
  tabs_->tabBar()->setFocusPolicy(Qt::StrongFocus);

  addressLabel_ = Make<QLabel>(tabs_, "标签1", {8, 32, 128, 24});
  addressLabel_->setTextFormat(Qt::PlainText);
  addressLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  addressLabel_->setText(QString::fromUtf8(kAddressLabel));

  inputBox_ = Make<QLineEdit>(tabs_, "编辑框1", {136, 32, 232, 24});
  inputBox_->setMaxLength(std::numeric_limits<int>::max());
  inputBox_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  generate_ = Make<QPushButton>(tabs_, "按钮1", {104, 64, 136, 24});
  generate_->setText(QString::fromUtf8(kGenerateCaption));

  support_ = Make<QPushButton>(tabs_, "按钮2", {72, 104, 216, 24});
  support_->setText(QString::fromUtf8(kSupportCaption));

  for (QPushButton* button : {generate_, support_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
  }

  outputBox_ = Make<QPlainTextEdit>(tabs_, "编辑框2", {0, 136, 376, 368});
  outputBox_->setReadOnly(true);
  outputBox_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  outputBox_->setUndoRedoEnabled(false);
  outputBox_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  outputBox_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  outputBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outputBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outputBox_->setTabChangesFocus(true);
  outputBox_->setFocusPolicy(Qt::StrongFocus);

  aboutLabel_ = Make<QLabel>(tabs_, "标签2", {8, 24, 360, 160});
  aboutLabel_->setTextFormat(Qt::PlainText);
  aboutLabel_->setWordWrap(true);
  aboutLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  aboutLabel_->setText(AboutText(settings_.contactAddress));

  pageControls_[0] = {support_, outputBox_, generate_, addressLabel_, inputBox_};
  pageControls_[1] = {aboutLabel_};
  focusOrder_ = {inputBox_, generate_, outputBox_, support_};

  for (const auto& page : pageControls_) {
    for (QWidget* control : page) control->raise();
  }
  for (QWidget* control : pageControls_[1]) control->hide();

  connect(tabs_, &QTabWidget::currentChanged, this, &MainWindow::ShowPage);
  connect(generate_, &QPushButton::clicked, this, &MainWindow::OnGenerateClicked);
  connect(support_, &QPushButton::clicked, this, &MainWindow::OnSupportClicked);
}

void MainWindow::ShowPage(int index) {
  if (index < 0 || index >= static_cast<int>(pageControls_.size())) return;
  // A focused control about to be hidden hands the focus to the tab control first, so that
  // hiding it does not send the focus wandering through the other controls.
  QWidget* focused = QApplication::focusWidget();
  for (int page = 0; page < static_cast<int>(pageControls_.size()); ++page) {
    if (page == index) continue;
    for (QWidget* control : pageControls_[page]) {
      if (control == focused) tabs_->tabBar()->setFocus(Qt::OtherFocusReason);
    }
  }
  for (int page = 0; page < static_cast<int>(pageControls_.size()); ++page) {
    if (page == index) continue;
    for (QWidget* control : pageControls_[page]) control->hide();
  }
  for (QWidget* control : pageControls_[index]) {
    control->show();
    control->raise();
  }
  for (QWidget* control : pageControls_[index]) {
    if (TakesFocus(control) && control->isEnabled()) {
      control->setFocus(Qt::OtherFocusReason);
      break;
    }
  }
}

void MainWindow::MoveFocus(bool forward) {
  std::vector<QWidget*> available;
  for (QWidget* control : focusOrder_) {
    if (control->isVisibleTo(this) && control->isEnabled()) available.push_back(control);
  }
  if (available.empty()) return;
  const Qt::FocusReason reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
  QWidget* focused = QApplication::focusWidget();
  int position = -1;
  for (int i = 0; i < static_cast<int>(focusOrder_.size()); ++i) {
    if (focusOrder_[i] == focused) position = i;
  }
  if (position < 0) {
    (forward ? available.front() : available.back())->setFocus(reason);
    return;
  }
  const int count = static_cast<int>(focusOrder_.size());
  for (int step = 1; step <= count; ++step) {
    QWidget* next = focusOrder_[(position + (forward ? step : count - step)) % count];
    if (next->isVisibleTo(this) && next->isEnabled()) {
      next->setFocus(reason);
      return;
    }
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || closed_) return false;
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
      return false;
    case Qt::Key_Backtab:
      if ((modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
        MoveFocus(false);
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
    default:
      return false;
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing is never refused. Every wait ends now; the runs waiting in them stop without
  // touching a control.
  closed_ = true;
  waiter_.Abandon();
  UpdateBusyCursor();
  event->accept();
}

void MainWindow::UpdateBusyCursor() {
  const bool busy = runsInProgress_ > 0 && !closed_;
  if (busy == busyCursorShown_) return;
  busyCursorShown_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void MainWindow::ShowMessage(const QString& text, bool warning) {
  if (closed_) return;
  if (message_) message_->close();
  auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information,
                              QString::fromUtf8(kCaption), text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box->button(QMessageBox::Ok)->setText(QString::fromUtf8(kOkCaption));
  message_ = box;
  box->open();  // window-modal, returns at once: no event loop of its own
}

void MainWindow::ShowSettingsError(const std::string& error) {
  ShowMessage(QString::fromUtf8(kSettingsError) + QLatin1Char('\n') + QString::fromStdString(error),
              true);
}

void MainWindow::OnGenerateClicked() {
  if (closed_) return;
  const std::uint64_t generation = ++generation_;
  RunOptions options;
  options.waiter = &waiter_;
  options.limits = limits_;
  options.extraCaPem = settings_.tlsCaPem;
  // A newer run, started by a click during one of this run's waits, or the window's closing
  // ends this run as soon as its wait returns, so the box holds the newer run's lines only.
  options.stopRequested = [this, generation] { return closed_ || generation != generation_; };
  ReportCollector reports;
  options.observer = &reports;
  ++runsInProgress_;
  UpdateBusyCursor();
  const int lines = run_(catalogue_, *this, options);
  --runsInProgress_;
  UpdateBusyCursor();
  if (lines == 0 && !closed_ && generation == generation_) {
    ShowMessage(NoLinkText(reports.reports), false);
  }
}

void MainWindow::OnSupportClicked() {
  const QString link = SupportLink(settings_);
  if (openUrl_(QUrl(link))) return;
  ShowMessage(QString::fromUtf8(kNoBrowser) + QLatin1Char('\n') + link, true);
}

std::string MainWindow::ReadInputBox() {
  if (closed_) return {};
  return inputBox_->text().toStdString();
}

void MainWindow::ClearOutputBox() {
  if (closed_) return;
  outputBox_->clear();
}

void MainWindow::AppendToOutputBox(std::string_view text) {
  if (closed_) return;
  QString shown = QString::fromStdString(Cp936ToUtf8(text));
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
}

}  // namespace brevimo
