// The main window under the offscreen platform: controls, pages, keyboard, the output box, the
// support link, and the window staying live while a run waits.
#include "ui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "demo/demo_services.h"
#include "net/codepage.h"
#include "shortening/settings.h"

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

template <typename T = QWidget>
T* Control(MainWindow& window, const char* name) {
  return window.findChild<T*>(U(name));
}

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

  RunFunction Function(MainWindow& window) {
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
        if (window.IsClosed()) ++appendsAfterClose;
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

  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shownAtStart");
    QTest::newRow("选择夹1") << U("选择夹1") << "QTabWidget" << QRect(0, 0, 376, 512) << QString()
                             << true;
    QTest::newRow("标签1") << U("标签1") << "QLabel" << QRect(8, 32, 128, 24)
                           << U("原网址（不带http://）") << true;
    QTest::newRow("编辑框1") << U("编辑框1") << "QLineEdit" << QRect(136, 32, 232, 24) << QString()
                             << true;
    QTest::newRow("按钮1") << U("按钮1") << "QPushButton" << QRect(104, 64, 136, 24)
                           << U("生成短网址") << true;
    QTest::newRow("按钮2") << U("按钮2") << "QPushButton" << QRect(72, 104, 216, 24)
                           << U("小手一点支持作者") << true;
    QTest::newRow("编辑框2") << U("编辑框2") << "QPlainTextEdit" << QRect(0, 136, 376, 368)
                             << QString() << true;
    QTest::newRow("标签2") << U("标签2") << "QLabel" << QRect(8, 24, 360, 160)
                           << MainWindow::AboutText("someone@example.test") << false;
  }

  void controls() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, shownAtStart);
    MainWindow& window = Shown();
    auto* control = window.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->metaObject()->className(), kind.toLatin1());
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->isVisible(), shownAtStart);
    QVERIFY(control->isEnabled());
    QVERIFY(control->toolTip().isEmpty());
    // Positions count from the tab control's corner, which is the window's client origin.
    if (name != U("选择夹1")) {
      QCOMPARE(control->parentWidget(), Control(window, "选择夹1"));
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
      QCOMPARE(tabs->count(), 2);
      QCOMPARE(tabs->tabText(0), U("主界面"));
      QCOMPARE(tabs->tabText(1), U("关于"));
      QCOMPARE(tabs->currentIndex(), 0);
      QCOMPARE(tabs->tabPosition(), QTabWidget::North);
    }
  }

  void window() {
    MainWindow& window = Shown();
    QCOMPARE(window.windowTitle(), QStringLiteral("Brevimo by Tarsen"));
    QCOMPARE(window.size(), QSize(376, 512));
    QCOMPARE(window.minimumSize(), QSize(376, 512));
    QCOMPARE(window.maximumSize(), QSize(376, 512));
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
    const char* mainPage[] = {"标签1", "编辑框1", "按钮1", "按钮2", "编辑框2"};

    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    QCOMPARE(tabs->currentIndex(), 1);
    for (const char* name : mainPage) QVERIFY2(!Control(window, name)->isVisible(), name);
    QVERIFY(Control(window, "标签2")->isVisible());
    QCOMPARE(QApplication::focusWidget(), tabs->tabBar());  // no control of "关于" takes it
    Key(Qt::Key_Tab);                                       // nothing to move to
    QCOMPARE(QApplication::focusWidget(), tabs->tabBar());
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), tabs->tabBar());

    tabs->setCurrentIndex(0);
    for (const char* name : mainPage) QVERIFY2(Control(window, name)->isVisible(), name);
    QVERIFY(!Control(window, "标签2")->isVisible());
    QCOMPARE(Focused(), U("按钮2"));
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

  void tabOrder() {
    MainWindow& window = Shown();
    const QStringList forward = {U("按钮1"), U("编辑框2"), U("按钮2"), U("编辑框1"), U("按钮1")};
    for (const QString& expected : forward) {
      Key(Qt::Key_Tab);
      QCOMPARE(Focused(), expected);
    }
    const QStringList backward = {U("编辑框1"), U("按钮2"), U("编辑框2"), U("按钮1"), U("编辑框1")};
    for (const QString& expected : backward) {
      Key(Qt::Key_Backtab, Qt::ShiftModifier);
      QCOMPARE(Focused(), expected);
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
    QVERIFY(window.IsClosed());
  }

  void onlyAClickOrSpaceStartsARun() {
    MainWindow& window = Shown();
    int runs = 0;
    window.SetRunFunction([&](const Catalogue&, WindowOperations&, const RunOptions&) {
      ++runs;
      return 0;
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
    window.SetRunFunction([&](const Catalogue&, WindowOperations&, const RunOptions&) {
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
    window.SetRunFunction(fake.Function(window));
    window.OnGenerateClicked();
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
    window.SetRunFunction(fake.Function(window));
    Control<QLineEdit>(window, "编辑框1")->setText("x");
    window.OnGenerateClicked();
    QCOMPARE(fake.runs, 2);
    QCOMPARE(window.RunsInProgress(), 0);
    QCOMPARE(Control<QPlainTextEdit>(window, "编辑框2")->toPlainText(),
             QStringLiteral("run2:x\nrun2:x\nrun2:x\n"));
  }

  // Closing the window ends the wait at once, and nothing is appended afterwards.
  void closingDuringAWaitEndsTheRun() {
    MainWindow& window = Shown();
    FakeRun fake;
    fake.services = 12;
    fake.answerDelay = 400ms;
    fake.duringWait = [&](int, int service) {
      if (service == 2) QTest::keyClick(Control(window, "编辑框1"), Qt::Key_Escape);
    };
    window.SetRunFunction(fake.Function(window));
    window.OnGenerateClicked();
    QVERIFY(window.IsClosed());
    QCOMPARE(fake.appendsAfterClose, 0);
    QCOMPARE(Control<QPlainTextEdit>(window, "编辑框2")->toPlainText(), QStringLiteral("run1:\n"));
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
    window.OnGenerateClicked();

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
};

}  // namespace brevimo

QTEST_MAIN(brevimo::MainWindowTest)
#include "main_window_test.moc"
