// The main window under the offscreen platform: controls, pages, keyboard, the output box, the
// support link, the window staying live while a run waits or works, the busy cursor and the
// messages; and the programs themselves as child processes (command line, no display, settings
// error, translations).
#include "ui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string_view>
#include <thread>

#include "demo/demo_services.h"
#include "settings/settings.h"
#include "text/codepage.h"
#include "ui/application.h"
#include "ui/launcher_entry.h"
#include "window/presenter.h"
#include "window/window_model.h"

using namespace std::chrono_literals;

namespace brevimo {
namespace {

Settings TestSettings() {
  Settings settings = BuiltInSettings();
  settings.portalHost = "portal.test";
  settings.referralCode = "r3f&x";
  settings.contactAddress = "someone@example.test";
  return settings;
}

QString U(const char* text) { return QString::fromUtf8(text); }

QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The object name of a control of the model's table.
QString Name(window::Control control) { return Utf8(window::Spec(control).name); }

QWidget* Widget(MainWindow& window, window::Control control) {
  return window.findChild<QWidget*>(Name(control));
}

// The Qt class that shows a kind of control.
QByteArray QtClass(window::ControlKind kind) {
  switch (kind) {
    case window::ControlKind::TabControl:
      return "QTabWidget";
    case window::ControlKind::Label:
      return "QLabel";
    case window::ControlKind::LineEdit:
      return "QLineEdit";
    case window::ControlKind::PushButton:
      return "QPushButton";
    case window::ControlKind::MultiLineEdit:
      return "QPlainTextEdit";
  }
  return {};
}

template <typename T = QWidget>
T* Control(MainWindow& window, const char* name) {
  return window.findChild<T*>(U(name));
}

// The message boxes open on `window` (visible ones only).
QList<QMessageBox*> Messages(MainWindow& window) {
  QList<QMessageBox*> shown;
  for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
    if (box->isVisible()) shown << box;
  }
  return shown;
}

// Dismisses every message box on `window` as the user would, and lets them be deleted.
void DismissMessages(MainWindow& window) {
  for (QMessageBox* box : Messages(window)) box->button(QMessageBox::Ok)->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool BusyCursorShown() {
  const QCursor* cursor = QApplication::overrideCursor();
  return cursor != nullptr && cursor->shape() == Qt::BusyCursor;
}

ServiceReport Failed(int service, FailureKind failure) {
  ServiceReport report;
  report.service = service;
  report.outcome = ServiceOutcome::RequestFailed;
  report.failure = failure;
  return report;
}

// A finished child process: exit status and code, standard output and error.
struct ChildResult {
  bool finished = false;
  QProcess::ExitStatus status = QProcess::CrashExit;
  int code = -1;
  QByteArray out;
  QByteArray err;
};

ChildResult RunChild(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment) {
  QProcess child;
  child.setProcessEnvironment(environment);
  child.start(program, arguments);
  ChildResult result;
  result.finished = child.waitForFinished(20'000);
  if (!result.finished) child.kill();
  result.status = child.exitStatus();
  result.code = child.exitCode();
  result.out = child.readAllStandardOutput();
  result.err = child.readAllStandardError();
  return result;
}

// Receives the launcher entry's Update signals.
class LauncherUpdates : public QObject {
  Q_OBJECT
 public:
  QSet<QString> apps;
  QList<double> progress;
  QList<bool> visible;
 public slots:
  void update(const QString& app, const QVariantMap& properties) {
    apps.insert(app);
    progress.append(properties.value(QStringLiteral("progress")).toDouble());
    visible.append(properties.value(QStringLiteral("progress-visible")).toBool());
  }
};

// Receives the addresses handed to the desktop's open action.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

// A stand-in for the shortening run that asks `services` fake services, each answering after
// `answerDelay` on a worker thread, through the window's own waiter. Each service appends
// tag + input + CR LF, so a test sees which run wrote which line and what it read.
struct FakeRun {
  int services = 3;
  std::chrono::milliseconds answerDelay{100};
  std::chrono::milliseconds waitLimit{20'000};
  int runs = 0;
  int appendsAfterClose = 0;
  std::function<void(int run, int service)> duringWait;  // runs on the GUI thread, mid-wait

  window::RunFunction Function(MainWindow& window) {
    return [this, &window](const Catalogue&, WindowOperations& ops, const RunOptions& options) {
      const int run = ++runs;
      ops.ClearOutputBox();
      int lines = 0;
      for (int service = 1; service <= services; ++service) {
        const std::string input = ops.ReadInputBox();
        Completion done;
        // The answer comes after the delay, and never before the test's action of this wait
        // has run, so the action always happens during the wait.
        auto acted = std::make_shared<std::atomic<bool>>(!duringWait);
        std::thread worker([&done, acted, delay = answerDelay] {
          std::this_thread::sleep_for(delay);
          for (int i = 0; i < 5000 && !acted->load(); ++i) std::this_thread::sleep_for(1ms);
          done.Signal();
        });
        if (duringWait) {
          QTimer::singleShot(answerDelay / 4, &window, [this, acted, run, service] {
            duringWait(run, service);
            acted->store(true);
          });
        }
        options.waiter->Wait(done, waitLimit);
        worker.join();
        if (options.stopRequested && options.stopRequested()) return lines;
        if (window.Presenter().IsClosed()) ++appendsAfterClose;
        ops.AppendToOutputBox("run" + std::to_string(run) + ":" + input + "\r\n");
        ++lines;
      }
      return lines;
    };
  }
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> window_;

  MainWindow& Shown() {
    window_ = std::make_unique<MainWindow>(TestSettings());
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get())) qWarning("window not active");
    return *window_;
  }
  static void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QVERIFY(target != nullptr);
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
  }
  static QString Focused() {
    QWidget* widget = QApplication::focusWidget();
    return widget ? widget->objectName() : QString();
  }

 private slots:
  void cleanup() { window_.reset(); }

  // Every control of the model's table, as the window builds it.
  void controls_data() {
    QTest::addColumn<int>("row");  // a window::Control
    for (const window::ControlSpec& spec : window::Controls()) {
      QTest::newRow(std::string(spec.name).c_str()) << static_cast<int>(spec.control);
    }
  }

  void controls() {
    QFETCH(int, row);
    const window::ControlSpec& spec = window::Spec(static_cast<window::Control>(row));
    const QString name = Name(spec.control);
    const QRect geometry(spec.geometry.left, spec.geometry.top, spec.geometry.width,
                         spec.geometry.height);
    const QString text = spec.control == window::Control::AboutLabel
                             ? MainWindow::AboutText("someone@example.test")
                             : Utf8(spec.text);
    const bool shownAtStart = spec.page <= 0;
    MainWindow& window = Shown();
    auto* control = window.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->metaObject()->className(), QtClass(spec.kind));
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->isVisible(), shownAtStart);
    QVERIFY(control->isEnabled());
    QVERIFY(control->toolTip().isEmpty());
    // Positions count from the tab control's corner, which is the window's client origin.
    if (spec.control != window::Control::Tabs) {
      QCOMPARE(control->parentWidget(), Widget(window, window::Control::Tabs));
      QCOMPARE(control->mapTo(&window, QPoint(0, 0)), geometry.topLeft());
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
      QCOMPARE(label->text(), text);
      QCOMPARE(label->textFormat(), Qt::PlainText);
      QVERIFY(label->buddy() == nullptr);
      QVERIFY(label->frameShape() == QFrame::NoFrame);
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
      QCOMPARE(button->text(), text);
      QVERIFY(!button->isDefault());
      QVERIFY(!button->autoDefault());
      // The caption fits on one line.
      QVERIFY2(button->fontMetrics().horizontalAdvance(text) + 8 <= geometry.width(),
               qPrintable(text));
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      QVERIFY(edit->text().isEmpty());
      QVERIFY(!edit->isReadOnly());
      QVERIFY(edit->maxLength() >= 1 << 30);
      QCOMPARE(edit->echoMode(), QLineEdit::Normal);
    } else if (auto* output = qobject_cast<QPlainTextEdit*>(control)) {
      QVERIFY(output->toPlainText().isEmpty());
      QVERIFY(output->isReadOnly());
      QVERIFY(!output->isUndoRedoEnabled());
      QCOMPARE(output->textInteractionFlags(),
               Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      QCOMPARE(output->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      QCOMPARE(output->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      QCOMPARE(output->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(control)) {
      QCOMPARE(tabs->count(), window::kPageCount);
      for (int page = 0; page < window::kPageCount; ++page) {
        QCOMPARE(tabs->tabText(page), Utf8(window::PageCaption(page)));
      }
      QCOMPARE(tabs->currentIndex(), 0);
      QCOMPARE(tabs->tabPosition(), QTabWidget::North);
    }
  }

  void window() {
    MainWindow& window = Shown();
    const QSize client(window::kClientWidth, window::kClientHeight);
    QCOMPARE(window.windowTitle(), Utf8(window::kCaption));
    QCOMPARE(window.size(), client);
    QCOMPARE(window.minimumSize(), client);
    QCOMPARE(window.maximumSize(), client);
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::WindowStaysOnTopHint));
    QVERIFY(window.parentWidget() == nullptr);
    QVERIFY(!window.windowIcon().isNull());
    QVERIFY(!window.windowIcon().pixmap(32, 32).isNull());
    QCOMPARE(QApplication::focusWidget(), Control(window, "编辑框1"));
    // Centred by the outer size, integer division, on the screen's own origin.
    QCOMPARE(MainWindow::CentredPosition(QRect(0, 0, 1920, 1080)), QPoint(770, 272));
    QCOMPARE(MainWindow::CentredPosition(QRect(0, 0, 1025, 769)), QPoint(322, 116));
    QCOMPARE(MainWindow::CentredPosition(QRect(1920, 0, 800, 600)), QPoint(2130, 32));
  }

  void aboutText() {
    const QStringList lines = MainWindow::AboutText("me@x.test").split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines[0], QString(31, QLatin1Char(' ')) + U("说明"));
    QCOMPARE(lines[1], QString(5, QLatin1Char(' ')) +
                           U("批量生成短网址的一个小工具，如发现更多缩短网址需要添加，发邮件至"));
    QCOMPARE(lines[2], QString());
    QCOMPARE(lines[3], U("me@x.test。"));
    QCOMPARE(lines[4], QString(5, QLatin1Char(' ')));
    QCOMPARE(lines[5], QString(5, QLatin1Char(' ')) +
                           U("本工具由于需要向各大短网址缩短平台发送数据请求，杀软360"));
    QCOMPARE(lines[6], QString());
    QCOMPARE(lines[7], U("等多管闲事的容易报毒，添加信任即可。"));
  }

  void pageSwitching() {
    MainWindow& window = Shown();
    auto* tabs = Control<QTabWidget>(window, "选择夹1");
    Control<QLineEdit>(window, "编辑框1")->setText("example.com/long");
    window.AppendToOutputBox("line\r\n");

    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    QCOMPARE(tabs->currentIndex(), 1);
    for (window::Control control : window::PageControls(0)) {
      QVERIFY2(!Widget(window, control)->isVisible(), qPrintable(Name(control)));
    }
    for (window::Control control : window::PageControls(1)) {
      QVERIFY2(Widget(window, control)->isVisible(), qPrintable(Name(control)));
    }
    QCOMPARE(QApplication::focusWidget(), tabs->tabBar());  // no control of "关于" takes it
    Key(Qt::Key_Tab);                                       // nothing to move to
    QCOMPARE(QApplication::focusWidget(), tabs->tabBar());
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), tabs->tabBar());

    tabs->setCurrentIndex(0);
    for (window::Control control : window::PageControls(0)) {
      QVERIFY2(Widget(window, control)->isVisible(), qPrintable(Name(control)));
    }
    for (window::Control control : window::PageControls(1)) {
      QVERIFY2(!Widget(window, control)->isVisible(), qPrintable(Name(control)));
    }
    QCOMPARE(Focused(), U("编辑框1"));
    QCOMPARE(Control<QLineEdit>(window, "编辑框1")->text(), QStringLiteral("example.com/long"));
    QCOMPARE(Control<QPlainTextEdit>(window, "编辑框2")->toPlainText(), QStringLiteral("line\n"));

    // From the tab control (outside the focus order) Tab goes to the first, Shift+Tab the last.
    tabs->tabBar()->setFocus();
    Key(Qt::Key_Tab);
    QCOMPARE(Focused(), U("编辑框1"));
    tabs->tabBar()->setFocus();
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(Focused(), U("按钮2"));
  }

  // Ctrl+Tab and Ctrl+PgDn select the next page, Ctrl+Shift+Tab and Ctrl+PgUp the previous one,
  // wrapping around, from any control; a page selected by key or by a click on its tab puts the
  // focus where Tab from the tab control would, never on the support button.
  void ctrlTabAndCtrlPageKeysSwitchPages() {
    MainWindow& window = Shown();
    auto* tabs = Control<QTabWidget>(window, "选择夹1");
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      int page;
    };
    const Step steps[] = {{Qt::Key_Tab, ctrl, 1},          {Qt::Key_Tab, ctrl, 0},
                          {Qt::Key_Backtab, ctrlShift, 1}, {Qt::Key_Tab, ctrlShift, 0},
                          {Qt::Key_PageDown, ctrl, 1},     {Qt::Key_PageDown, ctrl, 0},
                          {Qt::Key_PageUp, ctrl, 1},       {Qt::Key_PageUp, ctrl, 0}};
    for (const Step& step : steps) {
      if (step.page == 1) Control(window, "按钮2")->setFocus();
      Key(step.key, step.modifiers);
      QCOMPARE(tabs->currentIndex(), step.page);
      QCOMPARE(Control(window, "标签2")->isVisible(), step.page == 1);
      QCOMPARE(Control(window, "按钮2")->isVisible(), step.page == 0);
      QCOMPARE(QApplication::focusWidget(),
               step.page == 0 ? Control(window, "编辑框1") : tabs->tabBar());
    }
    Key(Qt::Key_PageDown);  // without Ctrl, no page
    QCOMPARE(tabs->currentIndex(), 0);

    Control(window, "按钮2")->setFocus();
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(0).center());
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(Focused(), U("编辑框1"));
  }

  // The output box spans the tab control's width, yet the tab control's right and bottom frame
  // lines show beside it as they do below it.
  void theTabFrameStaysVisibleBesideTheOutputBox() {
    MainWindow& window = Shown();
    const QImage image = window.grab().toImage();
    const QRect box = Control(window, "编辑框2")->geometry();
    QCOMPARE(box, QRect(0, 136, 376, 368));
    const int line = window.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const int strip = (box.bottom() + window::kClientHeight) / 2;  // below the box
    for (int x = window::kClientWidth - std::max(1, line); x < window::kClientWidth; ++x) {
      for (int y : {box.top() + 20, box.center().y(), box.bottom() - 2}) {
        QCOMPARE(QColor(image.pixel(x, y)).name(), QColor(image.pixel(x, strip)).name());
      }
    }
    // The box itself is drawn to the left of the frame line.
    QCOMPARE(QColor(image.pixel(box.center())), QColor(Qt::white));
  }

  // The run's progress reaches the launcher entry as Update signals on the session bus (here a
  // bus of the test's own): from 0 up to every service answered, then hidden.
  void progressGoesToTheLauncherEntry() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed");
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
    QVERIFY(bus.waitForReadyRead(10'000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    LauncherUpdates updates;
    {
      QDBusConnection listener = QDBusConnection::connectToBus(address, QStringLiteral("listener"));
      QVERIFY(listener.isConnected());
      QVERIFY(listener.connect(QString(), QString(), QString::fromLatin1(LauncherEntry::kInterface),
                               QStringLiteral("Update"), &updates,
                               SLOT(update(QString, QVariantMap))));
      MainWindow& window = Shown();
      window.SetLauncherBus(QDBusConnection::connectToBus(address, QStringLiteral("window")));
      int services = 0;
      window.Presenter().SetRunFunction(
          [&](const Catalogue& catalogue, WindowOperations&, const RunOptions& options) {
            services = static_cast<int>(catalogue.size());
            for (int i = 0; i < services; ++i) options.observer->ServiceFinished(ServiceReport{});
            return services;
          });
      Control<QLineEdit>(window, "编辑框1")->setText("example.com/p");
      window.Presenter().OnGenerateClicked();
      QVERIFY(services > 0);
      QTRY_COMPARE(updates.progress.size(), services + 2);
      for (int i = 0; i <= services; ++i) {
        QCOMPARE(updates.progress[i], static_cast<double>(i) / services);
        QVERIFY(updates.visible[i]);
      }
      QVERIFY(!updates.visible.back());
      QVERIFY(updates.apps.size() == 1 &&
              *updates.apps.begin() == QLatin1String(LauncherEntry::kAppUri));
      window_.reset();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
    QDBusConnection::disconnectFromBus(QStringLiteral("window"));
    bus.kill();
    bus.waitForFinished();
  }

  void tabOrder() {
    MainWindow& window = Shown();
    // From 编辑框1, the first of the focus order, Tab goes once round and on to the second;
    // Shift+Tab goes back the same way.
    const std::span<const window::Control> order = window::FocusOrder();
    const int count = static_cast<int>(order.size());
    for (int step = 1; step <= count + 1; ++step) {
      Key(Qt::Key_Tab);
      QCOMPARE(Focused(), Name(order[step % count]));
    }
    for (int step = 1; step <= count + 1; ++step) {
      Key(Qt::Key_Backtab, Qt::ShiftModifier);
      QCOMPARE(Focused(), Name(order[(1 - step + count) % count]));
    }
    // Hidden or disabled controls are stepped over.
    Control(window, "按钮1")->hide();
    Control(window, "按钮2")->setEnabled(false);
    Key(Qt::Key_Tab);
    QCOMPARE(Focused(), U("编辑框2"));
    Key(Qt::Key_Tab);
    QCOMPARE(Focused(), U("编辑框1"));
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(Focused(), U("编辑框2"));
  }

  void focusReturnsOnActivation() {
    MainWindow& window = Shown();
    Control(window, "编辑框2")->setFocus();
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(Focused(), U("编辑框2"));
  }

  void escapeClosesFromTheInputBox() {
    MainWindow& window = Shown();
    QCOMPARE(Focused(), U("编辑框1"));
    QTest::keyClicks(QApplication::focusWidget(), "abc");
    Key(Qt::Key_Escape);
    QVERIFY(!window.isVisible());
    QVERIFY(window.Presenter().IsClosed());
  }

  void onlyAClickOrSpaceStartsARun() {
    MainWindow& window = Shown();
    int runs = 0;
    window.Presenter().SetRunFunction([&](const Catalogue&, WindowOperations&, const RunOptions&) {
      ++runs;
      return 1;
    });
    QTest::keyClicks(QApplication::focusWidget(), "example.com");
    Key(Qt::Key_Return);
    Key(Qt::Key_Enter, Qt::KeypadModifier);
    Key(Qt::Key_F1);
    QCOMPARE(runs, 0);
    QCOMPARE(Focused(), U("编辑框1"));
    QVERIFY(window.isVisible());
    Key(Qt::Key_Tab);
    QCOMPARE(Focused(), U("按钮1"));
    Key(Qt::Key_Return);  // not a default button: Enter does not click it either
    QCOMPARE(runs, 0);
    Key(Qt::Key_Space);
    QCOMPARE(runs, 1);
    QTest::mouseClick(Control(window, "按钮1"), Qt::LeftButton);
    QCOMPARE(runs, 2);
  }

  void windowOperations() {
    MainWindow& window = Shown();
    auto* input = Control<QLineEdit>(window, "编辑框1");
    input->setText(U("  例子.中国/a b?x=1&y=€😀  "));
    QCOMPARE(window.ReadInputBox(), std::string("  例子.中国/a b?x=1&y=€😀  "));
    QCOMPARE(input->text(), U("  例子.中国/a b?x=1&y=€😀  "));

    auto* output = Control<QPlainTextEdit>(window, "编辑框2");
    window.AppendToOutputBox(Utf8ToCp936("短链接 http://t.test/1\r\n"));
    window.AppendToOutputBox("\r\n");
    QCOMPARE(output->toPlainText(), U("短链接 http://t.test/1\n\n"));
    // A line in UTF-8 shows every character, one that code page 936 lacks too.
    window.AppendLine("http://t.test/😀\r\n", Encoding::kUtf8);
    window.AppendLine(Utf8ToCp936("http://t.test/中\r\n"), Encoding::kCp936);
    QCOMPARE(output->toPlainText(),
             U("短链接 http://t.test/1\n\nhttp://t.test/😀\nhttp://t.test/中\n"));
    QVERIFY(!output->document()->isUndoAvailable());
    window.ClearOutputBox();
    QVERIFY(output->toPlainText().isEmpty());
  }

  void appendKeepsTheLastLineInViewAndCannotBeUndone() {
    MainWindow& window = Shown();
    auto* output = Control<QPlainTextEdit>(window, "编辑框2");
    window.AppendToOutputBox("first\r\n");
    // The user's selection is dropped and the text still goes to the end.
    QTextCursor cursor(output->document());
    cursor.setPosition(0);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    output->setTextCursor(cursor);
    for (int i = 0; i < 80; ++i) {
      window.AppendToOutputBox("http://short.test/" + std::to_string(i) + "\r\n");
    }
    window.AppendToOutputBox("http://short.test/last\r\n");
    QVERIFY(output->toPlainText().startsWith(QStringLiteral("first\nhttp://short.test/0\n")));
    QVERIFY(output->toPlainText().endsWith(QStringLiteral("/last\n")));
    QCOMPARE(output->textCursor().position(), output->document()->characterCount() - 1);
    QScrollBar* bar = output->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);  // the box holds more lines than it shows
    QVERIFY(bar->value() > 0);
    QVERIFY(!bar->isVisible());
    // The last line and the caret below it are inside the viewport.
    QTextCursor lastLine(output->document()->lastBlock().previous());
    QCOMPARE(lastLine.block().text(), QStringLiteral("http://short.test/last"));
    QVERIFY(output->viewport()->rect().contains(output->cursorRect(lastLine)));
    QVERIFY(output->viewport()->rect().contains(output->cursorRect()));

    // Neither undo nor typing changes the box; selecting and copying work.
    const QString before = output->toPlainText();
    output->setFocus();
    QTest::keyClick(output, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClicks(output, "typed");
    QTest::keyClick(output, Qt::Key_Backspace);
    QTest::keyClick(output, Qt::Key_Delete);
    output->paste();
    QCOMPARE(output->toPlainText(), before);
    QTest::keyClick(output, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(output, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), before);
  }

  void longLinesWrap() {
    MainWindow& window = Shown();
    auto* output = Control<QPlainTextEdit>(window, "编辑框2");
    window.AppendToOutputBox("http://s.test/" + std::string(200, 'a') + "\r\n");
    QVERIFY(output->document()->firstBlock().layout()->lineCount() > 1);
    QCOMPARE(output->horizontalScrollBar()->maximum(), 0);
  }

  void supportButtonOpensExactlyTheLink() {
    MainWindow& window = Shown();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    int runs = 0;
    window.Presenter().SetRunFunction([&](const Catalogue&, WindowOperations&, const RunOptions&) {
      ++runs;
      return 0;
    });
    Control<QLineEdit>(window, "编辑框1")->setText("typed.test");
    window.AppendToOutputBox("kept\r\n");
    QTest::mouseClick(Control(window, "按钮2"), Qt::LeftButton);
    QTest::mouseClick(Control(window, "按钮2"), Qt::LeftButton);  // opens it again
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(catcher.opened.size(), 2);
    QCOMPARE(catcher.opened[0].toString(), QStringLiteral("http://portal.test/?src=lm&ls=r3f&x"));
    QCOMPARE(catcher.opened[1], catcher.opened[0]);
    QCOMPARE(runs, 0);
    QCOMPARE(Control<QLineEdit>(window, "编辑框1")->text(), QStringLiteral("typed.test"));
    QCOMPARE(Control<QPlainTextEdit>(window, "编辑框2")->toPlainText(), QStringLiteral("kept\n"));
    QCOMPARE(Control<QTabWidget>(window, "选择夹1")->currentIndex(), 0);
    QVERIFY(window.isVisible());
    QVERIFY(Messages(window).isEmpty());
  }

  // Nothing could open the link: a message box names it, and the window stays as it was.
  void supportButtonWithoutABrowserShowsTheLink() {
    MainWindow& window = Shown();
    QList<QUrl> offered;
    window.Presenter().SetOpenUrl([&](const std::string& link) {
      offered << QUrl(QString::fromStdString(link));
      return false;
    });
    window.AppendToOutputBox("kept\r\n");
    QTest::mouseClick(Control(window, "按钮2"), Qt::LeftButton);
    QCOMPARE(offered.size(), 1);
    const QList<QMessageBox*> boxes = Messages(window);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]->windowTitle(), QStringLiteral("Brevimo by Tarsen"));
    QCOMPARE(boxes[0]->windowModality(), Qt::WindowModal);
    QVERIFY(boxes[0]->text().contains(U("浏览器")));
    QVERIFY(boxes[0]->text().endsWith(QStringLiteral("\nhttp://portal.test/?src=lm&ls=r3f&x")));
    QVERIFY(boxes[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(Control<QPlainTextEdit>(window, "编辑框2")->toPlainText(), QStringLiteral("kept\n"));
    DismissMessages(window);
    QVERIFY(window.findChildren<QMessageBox*>().isEmpty());
  }

  void settingsErrorMessage() {
    MainWindow& window = Shown();
    window.Presenter().ShowSettingsError("brevimo.ini:3: unknown key 'x'");
    const QList<QMessageBox*> boxes = Messages(window);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]->icon(), QMessageBox::Warning);
    QCOMPARE(boxes[0]->text(),
             U("设置文件有误，本次使用内置设置：\nbrevimo.ini:3: unknown key 'x'"));
    // A second message replaces the first rather than piling up.
    window.Presenter().ShowSettingsError("again");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(Messages(window).size(), 1);
    QVERIFY(Messages(window)[0]->text().endsWith(QStringLiteral("again")));
    DismissMessages(window);
  }

  // While a run waits, typing, page switches and the support button are handled at once, and
  // later services read the edited input box.
  void windowStaysLiveDuringAWait() {
    MainWindow& window = Shown();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    auto* input = Control<QLineEdit>(window, "编辑框1");
    auto* tabs = Control<QTabWidget>(window, "选择夹1");
    input->setText("a");
    FakeRun fake;
    fake.services = 2;
    fake.answerDelay = 300ms;
    QStringList seen;
    fake.duringWait = [&](int, int service) {
      if (service != 1) return;
      input->setFocus();
      QTest::keyClicks(input, "bc");
      tabs->setCurrentIndex(1);
      seen << QString::number(tabs->currentIndex())
           << (Control(window, "标签2")->isVisible() ? "shown" : "hidden");
      tabs->setCurrentIndex(0);
      QTest::mouseClick(Control(window, "按钮2"), Qt::LeftButton);
      seen << QString::number(catcher.opened.size());
    };
    window.Presenter().SetRunFunction(fake.Function(window));
    window.Presenter().OnGenerateClicked();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(seen, (QStringList{"1", "shown", "1"}));
    QCOMPARE(Control<QPlainTextEdit>(window, "编辑框2")->toPlainText(),
             QStringLiteral("run1:a\nrun1:abc\n"));
  }

  // A click during a wait starts a newer run; the interrupted run stops when its wait returns.
  void secondClickLeavesOnlyTheNewerRunsLines() {
    MainWindow& window = Shown();
    FakeRun fake;
    fake.services = 3;
    fake.answerDelay = 100ms;
    fake.duringWait = [&](int run, int service) {
      if (run == 1 && service == 2) QTest::mouseClick(Control(window, "按钮1"), Qt::LeftButton);
    };
    window.Presenter().SetRunFunction(fake.Function(window));
    Control<QLineEdit>(window, "编辑框1")->setText("x");
    window.Presenter().OnGenerateClicked();
    QCOMPARE(fake.runs, 2);
    QCOMPARE(window.Presenter().RunsInProgress(), 0);
    QCOMPARE(Control<QPlainTextEdit>(window, "编辑框2")->toPlainText(),
             QStringLiteral("run2:x\nrun2:x\nrun2:x\n"));
  }

  // Closing the window ends the wait at once, and nothing is appended afterwards.
  void closingDuringAWaitEndsTheRun() {
    MainWindow& window = Shown();
    Control<QLineEdit>(window, "编辑框1")->setText("a");  // an empty box starts no run
    FakeRun fake;
    fake.services = 12;
    fake.answerDelay = 400ms;
    fake.duringWait = [&](int, int service) {
      if (service == 2) QTest::keyClick(Control(window, "编辑框1"), Qt::Key_Escape);
    };
    window.Presenter().SetRunFunction(fake.Function(window));
    window.Presenter().OnGenerateClicked();
    QVERIFY(window.Presenter().IsClosed());
    QCOMPARE(fake.appendsAfterClose, 0);
    QCOMPARE(Control<QPlainTextEdit>(window, "编辑框2")->toPlainText(), QStringLiteral("run1:a\n"));
    QVERIFY(!window.Waiter().Wait(*std::make_unique<Completion>(), 10s));  // abandoned: at once
  }
  // The real run against the demo services, each answer delayed: during the first wait the user
  // types, switches pages and clicks the generate button again. The box then holds exactly the
  // newer run's twelve lines, and that run read the edited address.
  void liveRunAgainstTheDemoServices() {
    auto demo = DemoServices::StartOnFreePorts(150ms);
    QVERIFY(demo != nullptr);
    window_ = std::make_unique<MainWindow>(demo->PointSettings(TestSettings()));
    MainWindow& window = *window_;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* input = Control<QLineEdit>(window, "编辑框1");
    auto* tabs = Control<QTabWidget>(window, "选择夹1");
    auto* output = Control<QPlainTextEdit>(window, "编辑框2");
    input->setText("example.com/a");

    QStringList seen;
    QTimer::singleShot(60, &window, [&] {
      seen << QString::number(window.Waiter().ActiveWaits());
      QTest::keyClicks(input, "bc");
      tabs->setCurrentIndex(1);
      seen << (input->isVisible() ? "input shown" : "input hidden");
      tabs->setCurrentIndex(0);
      QTest::mouseClick(Control(window, "按钮1"), Qt::LeftButton);  // runs to its end here
      seen << QString::number(output->toPlainText().count(QLatin1Char('\n')));
    });
    window.Presenter().OnGenerateClicked();

    QCOMPARE(seen, (QStringList{"1", "input hidden", "12"}));
    const QStringList lines = output->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 12);
    const QString first = lines.front();
    const QString code = first.section(QLatin1Char('/'), -1);
    QVERIFY2(first.startsWith(QStringLiteral("http://127.0.0.1:")), qPrintable(first));
    const QString stored =
        QString::fromStdString(demo->LongAddress(code.toStdString()).value_or(""));
    QVERIFY2(stored == "example.com/abc" || stored == "http://example.com/abc", qPrintable(stored));
  }

  // The settings' [services] ask decides which services the window asks, and their order.
  void askChoosesAndOrdersTheServices() {
    auto demo = DemoServices::StartOnFreePorts();
    QVERIFY(demo != nullptr);
    const SettingsLoad load =
        ParseSettings(demo->ConfigText() + "[services]\nask = 12 3\n", "t.ini");
    QVERIFY2(load.has_value(), load ? "" : load.error().c_str());
    window_ = std::make_unique<MainWindow>(*load);
    MainWindow& window = *window_;
    window.show();
    Control<QLineEdit>(window, "编辑框1")->setText("example.com/a");
    window.Presenter().OnGenerateClicked();
    const QStringList lines = Control<QPlainTextEdit>(window, "编辑框2")
                                  ->toPlainText()
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QString::fromStdString("http://" + demo->Host(12) + "/")),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QString::fromStdString("http://" + demo->Host(3) + "/")),
             qPrintable(lines[1]));
  }

  // The real program, closed with Esc while a request waits, ends within two seconds without
  // an error and without waiting for the network.
  void closingDuringAWaitEndsTheProgram() {
    auto demo = DemoServices::StartOnFreePorts(3000ms);
    QVERIFY(demo != nullptr);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QVERIFY(QDir().mkpath(config.filePath("brevimo")));
    QFile ini(config.filePath("brevimo/brevimo.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QByteArray::fromStdString(demo->ConfigText()));
    ini.close();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", config.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(BREVIMO_UI_DRIVER), {"--close-during-wait", "300"});
    QVERIFY(program.waitForFinished(10'000));
    const qint64 elapsed = clock.elapsed();
    const QByteArray out = program.readAllStandardOutput();
    const QByteArray err = program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(!err.contains("driver:") && !err.contains("brevimo:"), err.constData());
    QVERIFY2(out.startsWith("close-to-exit-ms "), out.constData());
    const int closeToExit = out.mid(17).trimmed().toInt();
    QVERIFY2(closeToExit < 2000, out.constData());
    QVERIFY2(elapsed < 300 + 2000 + 1500, qPrintable(QString::number(elapsed)));
  }

  // Work runs the job on another thread while timers and clicks are handled, and returns when
  // it has ended.
  void workKeepsEventsFlowing() {
    MainWindow& window = Shown();
    Control<QLineEdit>(window, "编辑框1")->setText("a");  // an empty box starts no run
    QtWaiter& waiter = window.Waiter();
    int runs = 0;
    window.Presenter().SetRunFunction([&](const Catalogue&, WindowOperations&, const RunOptions&) {
      ++runs;
      return 1;
    });
    QStringList seen;
    QTimer::singleShot(50, &window, [&] {
      seen << QString::number(waiter.ActiveWaits());
      QTest::mouseClick(Control(window, "按钮1"), Qt::LeftButton);
    });
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const bool worked = waiter.Work([&worker, ended] {
      worker = std::this_thread::get_id();
      std::this_thread::sleep_for(300ms);
      ended->store(true);
    });
    QVERIFY(worked);
    QVERIFY(ended->load());
    QVERIFY(worker != caller);
    QCOMPARE(seen, QStringList{"1"});
    QCOMPARE(runs, 1);
    QCOMPARE(waiter.ActiveWaits(), 0);
  }

  // Abandoning ends Work with false at once, the job still running; an abandoned waiter starts
  // no job.
  void workEndsOnAbandon() {
    QtWaiter waiter;
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    QTimer::singleShot(50, [&waiter] { waiter.Abandon(); });
    const bool worked = waiter.Work([release, ended] {
      for (int i = 0; i < 10'000 && !release->load(); ++i) std::this_thread::sleep_for(1ms);
      ended->store(true);
    });
    QVERIFY(!worked);
    QVERIFY(!ended->load());  // Work returned before the job ended
    release->store(true);
    QTRY_VERIFY(ended->load());
    bool ran = false;
    QVERIFY(!waiter.Work([&ran] { ran = true; }));
    QVERIFY(!ran);
  }

  // A busy cursor while runs are in progress (nested ones included), no control touched, and
  // the normal cursor once the last has ended.
  void busyCursorDuringARun() {
    MainWindow& window = Shown();
    Control<QLineEdit>(window, "编辑框1")->setText("a");  // an empty box starts no run
    FakeRun fake;
    fake.services = 2;
    fake.answerDelay = 100ms;
    QStringList seen;
    fake.duringWait = [&](int run, int service) {
      seen << QString("%1/%2 %3").arg(run).arg(service).arg(BusyCursorShown() ? "busy" : "idle");
      for (const char* name : {"编辑框1", "按钮1", "按钮2", "编辑框2", "选择夹1"}) {
        if (!Control(window, name)->isEnabled()) seen << name;
      }
      if (run == 1 && service == 1) QTest::mouseClick(Control(window, "按钮1"), Qt::LeftButton);
    };
    window.Presenter().SetRunFunction(fake.Function(window));
    QVERIFY(!BusyCursorShown());
    window.Presenter().OnGenerateClicked();
    QCOMPARE(seen, (QStringList{"1/1 busy", "2/1 busy", "2/2 busy"}));
    QCOMPARE(Control<QPushButton>(window, "按钮1")->text(), U("生成短网址"));
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void busyCursorEndsWhenTheWindowCloses() {
    MainWindow& window = Shown();
    Control<QLineEdit>(window, "编辑框1")->setText("a");  // an empty box starts no run
    FakeRun fake;
    fake.services = 3;
    fake.answerDelay = 100ms;
    QStringList seen;
    fake.duringWait = [&](int, int service) {
      if (service != 2) return;
      QTest::keyClick(Control(window, "编辑框1"), Qt::Key_Escape);
      seen << (QApplication::overrideCursor() == nullptr ? "none" : "some");
    };
    window.Presenter().SetRunFunction(fake.Function(window));
    window.Presenter().OnGenerateClicked();
    QCOMPARE(seen, QStringList{"none"});
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(Messages(window).isEmpty());
  }

  // A run without a single line leaves a window-modal message box with the reasons counted
  // (the model's text), and returns without waiting for the user.
  void noLinkMessageListsTheReasons() {
    MainWindow& window = Shown();
    Control<QLineEdit>(window, "编辑框1")->setText("a");  // an empty box starts no run
    std::vector<ServiceReport> reports(3);
    reports[0].failure = FailureKind::kTimedOut;
    reports[1].failure = FailureKind::kConnectRefused;
    reports[2].failure = FailureKind::kTimedOut;
    window.Presenter().SetRunFunction(
        [&](const Catalogue&, WindowOperations& ops, const RunOptions& options) {
          ops.ClearOutputBox();
          for (const ServiceReport& report : reports) options.observer->ServiceFinished(report);
          return 0;
        });
    QTest::mouseClick(Control(window, "按钮1"), Qt::LeftButton);
    const QList<QMessageBox*> boxes = Messages(window);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]->windowTitle(), QStringLiteral("Brevimo by Tarsen"));
    QCOMPARE(boxes[0]->windowModality(), Qt::WindowModal);
    QCOMPARE(boxes[0]->text(), Utf8(window::NoLinkText(reports)));
    QCOMPARE(boxes[0]->button(QMessageBox::Ok)->text(), U("确定"));
    QVERIFY(!BusyCursorShown());
    // The window is blocked while the box is open; Esc dismisses the box, not the window.
    QTest::keyClick(boxes[0], Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.findChildren<QMessageBox*>().isEmpty());
    QVERIFY(window.isVisible());
  }

  // No message for a run that appended lines, one superseded by a newer click, or one cut short
  // by the closing.
  void noMessageUnlessTheRunEndsEmptyOnItsOwn() {
    MainWindow& window = Shown();
    Control<QLineEdit>(window, "编辑框1")->setText("a");  // an empty box starts no run
    int runs = 0;
    bool closeDuringRun = false;
    window.Presenter().SetRunFunction(
        [&](const Catalogue&, WindowOperations&, const RunOptions& options) {
          const int run = ++runs;
          options.observer->ServiceFinished(Failed(1, FailureKind::kTimedOut));
          if (run == 1)
            window.Presenter().OnGenerateClicked();  // newer run with a line: supersedes this one
          if (closeDuringRun) window.close();
          return run == 2 ? 1 : 0;
        });
    window.Presenter().OnGenerateClicked();
    QCOMPARE(runs, 2);
    QVERIFY(Messages(window).isEmpty());
    closeDuringRun = true;
    window.Presenter().OnGenerateClicked();
    QCOMPARE(runs, 3);
    QVERIFY(window.findChildren<QMessageBox*>().isEmpty());
  }

  // The real run against services that are gone (closed ports): the message names the refused
  // connections, and since every service is on this machine, the demo services not running.
  void noLinkMessageFromARealRun() {
    auto demo = DemoServices::StartOnFreePorts();
    QVERIFY(demo != nullptr);
    const Settings settings = demo->PointSettings(TestSettings());
    demo->Stop();
    window_ = std::make_unique<MainWindow>(settings);
    MainWindow& window = *window_;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    HttpLimits limits;
    limits.connectTimeout = 2000ms;
    limits.stallTimeout = 2000ms;
    limits.waitLimit = 5000ms;
    window.Presenter().SetHttpLimits(limits);
    Control<QLineEdit>(window, "编辑框1")->setText("example.com/a");
    window.Presenter().OnGenerateClicked();
    QVERIFY(Control<QPlainTextEdit>(window, "编辑框2")->toPlainText().isEmpty());
    const QList<QMessageBox*> boxes = Messages(window);
    QCOMPARE(boxes.size(), 1);
    // Every service is counted once, under the reason the run gave (refused connections).
    const QStringList lines = boxes[0]->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.front(), U("没有得到短网址。"));
    QCOMPARE(lines.back(), Utf8(window::kStartDemoServices));
    int counted = 0;
    for (const QString& line : lines.mid(1, lines.size() - 2)) {
      const QRegularExpressionMatch match = QRegularExpression(U("^(.+)：(\\d+) 个$")).match(line);
      QVERIFY2(match.hasMatch(), qPrintable(line));
      counted += match.captured(2).toInt();
    }
    QCOMPARE(counted, 12);
    DismissMessages(window);
  }

  // The frame is centred on the work area and kept inside it; a frame larger than the work
  // area keeps its top-left corner on it.
  void placementOnTheWorkArea_data() {
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QPoint>("position");
    const QSize outer(380, 536);
    QTest::newRow("full hd") << QRect(0, 0, 1920, 1080) << outer << QPoint(770, 272);
    QTest::newRow("odd size") << QRect(0, 0, 1025, 769) << outer << QPoint(322, 116);
    QTest::newRow("second screen") << QRect(1920, 0, 800, 600) << outer << QPoint(2130, 32);
    QTest::newRow("top panel") << QRect(0, 27, 1024, 573) << QSize(400, 560) << QPoint(312, 33);
    QTest::newRow("left screen") << QRect(-1280, -200, 1280, 1024) << outer << QPoint(-830, 44);
    QTest::newRow("200% on 1366x768") << QRect(0, 0, 683, 360) << outer << QPoint(151, 0);
    QTest::newRow("too small both ways") << QRect(10, 20, 300, 400) << outer << QPoint(10, 20);
    QTest::newRow("exactly fits") << QRect(5, 6, 380, 536) << outer << QPoint(5, 6);
    QTest::newRow("one pixel short") << QRect(0, 0, 379, 535) << outer << QPoint(0, 0);
  }

  void placementOnTheWorkArea() {
    QFETCH(QRect, workArea);
    QFETCH(QSize, frame);
    QFETCH(QPoint, position);
    QCOMPARE(MainWindow::CentredPosition(workArea, frame), position);
  }

  void placedOnThePrimaryWorkArea() {
    MainWindow window(TestSettings());
    const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(window.pos(), MainWindow::CentredPosition(workArea));
  }

  // Qt's own translations give the boxes' context menus the system language.
  void contextMenuTranslations() {
    std::unique_ptr<QTranslator> chinese = LoadQtTranslations(QLocale(QStringLiteral("zh_CN")));
    QVERIFY(chinese != nullptr);
    QCoreApplication::installTranslator(chinese.get());
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) texts << action->text();
    QCoreApplication::removeTranslator(chinese.get());
    QVERIFY2(texts.join('|').contains(U("复制(&C)")), qPrintable(texts.join('|')));
  }

  // --help and --version answer without a display; without one the program says so in one line
  // and exits 1 instead of aborting.
  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM; "-" for unset
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");  // regular expressions
    QTest::addColumn<QString>("err");
    const QString noDisplay = QStringLiteral("^brevimo: no display: [^\n]+\n$");
    QTest::newRow("help")
        << QStringList{"--help"} << "-" << 0
        << "^Usage: brevimo \\[--config FILE\\] \\[--with-demo-services\\] \\[--help \\| "
           "--version\\]\n[\\s\\S]*--version"
        << "^$";
    QTest::newRow("-h") << QStringList{"-h"} << "-" << 0 << "^Usage: brevimo"
                        << "^$";
    QTest::newRow("config without a file") << QStringList{"--config"} << "-" << 2 << "^$"
                                           << "^brevimo: --config needs a FILE\n";
    QTest::newRow("version") << QStringList{"--version"} << "-" << 0
                             << "^brevimo \\d+\\.\\d+\\.\\d+\n$"
                             << "^$";
    QTest::newRow("no display") << QStringList{} << "-" << 1 << "^$"
                                << "^brevimo: no display: neither DISPLAY nor WAYLAND_DISPLAY";
    QTest::newRow("xcb without display") << QStringList{} << "xcb" << 1 << "^$" << noDisplay;
    QTest::newRow("unknown plugin") << QStringList{} << "no-such-plugin" << 1 << "^$" << noDisplay;
  }

  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      environment.remove(name);
    }
    if (platform != "-") environment.insert("QT_QPA_PLATFORM", platform);
    const ChildResult child = RunChild(QStringLiteral(BREVIMO_PROGRAM), arguments, environment);
    QVERIFY(child.finished);
    QCOMPARE(child.status, QProcess::NormalExit);
    QCOMPARE(child.code, code);
    QVERIFY2(QRegularExpression(out).match(QString::fromUtf8(child.out)).hasMatch(),
             child.out.constData());
    QVERIFY2(QRegularExpression(err).match(QString::fromUtf8(child.err)).hasMatch(),
             child.err.constData());
  }

  // The program with a broken settings file tells the user in a message box (and on standard
  // error); the context menu speaks the system language.
  void programAtStartUp_data() {
    QTest::addColumn<QByteArray>("ini");  // empty: no file
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("message");  // expected message line; empty for none
    QTest::addColumn<QString>("copy");     // the context menu's copy action
    QTest::newRow("broken file, Chinese")
        << QByteArray("[x\n") << "zh_CN.UTF-8"
        << U("message: Brevimo by Tarsen | 设置文件有误，本次使用内置设置： / ") << U("复制(&C)");
    QTest::newRow("no file, English") << QByteArray() << "C" << QString() << "&Copy";
  }

  void programAtStartUp() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, locale);
    QFETCH(QString, message);
    QFETCH(QString, copy);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    if (!ini.isEmpty()) {
      QVERIFY(QDir().mkpath(config.filePath("brevimo")));
      QFile file(config.filePath("brevimo/brevimo.ini"));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(ini);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", config.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LC_ALL", locale);
    environment.remove("LANGUAGE");
    const ChildResult child =
        RunChild(QStringLiteral(BREVIMO_UI_DRIVER), {"--report", "100"}, environment);
    QVERIFY(child.finished);
    QCOMPARE(child.code, 0);
    const QStringList lines = QString::fromUtf8(child.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), message.isEmpty() ? 1 : 2);
    if (!message.isEmpty()) {
      QVERIFY2(lines[0].startsWith(message), qPrintable(lines[0]));
      QVERIFY2(lines[0].endsWith("brevimo.ini:1: unmatched '['"), qPrintable(lines[0]));
      QVERIFY2(child.err.contains("brevimo: ") && child.err.contains("unmatched '['"),
               child.err.constData());
    }
    QVERIFY2(lines.back().startsWith("menu: ") && lines.back().contains(copy),
             qPrintable(lines.back()));
  }

  // In demo mode the window asks its own stand-ins whatever the settings file says (a broken one
  // brings no message), and its caption says it is in demo mode.
  void programInDemoMode() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QVERIFY(QDir().mkpath(config.filePath("brevimo")));
    QFile file(config.filePath("brevimo/brevimo.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[x\n");
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", config.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    const ChildResult child =
        RunChild(QStringLiteral(BREVIMO_UI_DRIVER), {"--report-demo", "100"}, environment);
    QVERIFY(child.finished);
    QCOMPARE(child.code, 0);
    const QStringList lines = QString::fromUtf8(child.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);  // the title and the menu: no message
    QCOMPARE(lines[0], U("title: Brevimo by Tarsen (演示)"));
    QVERIFY2(!child.err.contains("brevimo.ini"), child.err.constData());
  }
};

}  // namespace brevimo

QTEST_MAIN(brevimo::MainWindowTest)
#include "main_window_test.moc"
