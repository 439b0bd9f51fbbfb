// The window under stress, against the demo services with every answer held back: a user who
// types and switches pages during every request, clicks "生成短网址" twenty times while runs wait
// (each click starting a newer run inside the older one's wait), and closes the window in the
// middle. The output box must hold exactly the last run's lines, and nothing may touch the window
// after it closed. The busy cursor shows during every wait and is gone at the end; no superseded
// run leaves a message. Meant to run under AddressSanitizer too.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>

#include "demo/demo_services.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace brevimo {
namespace {

constexpr auto kAnswerDelay = 150ms;  // every demo answer
constexpr int kTickMs = 25;           // the user acts this often while a run waits
constexpr int kClicks = 20;

template <typename T = QWidget>
T* Control(MainWindow& window, const char* name) {
  return window.findChild<T*>(QString::fromUtf8(name));
}

// The scripted user. Every tick during a wait it types one character into the input box and
// switches pages by clicking the tab strip: to "关于" on one tick, back to "主界面" on the next,
// then (until `clicks` reaches its goal) clicks the generate button, which starts a newer run
// inside this wait. Each tick schedules the next before acting, so ticks keep coming inside the
// nested runs. `closeWhen` is asked on every tick; when it says so the user presses Esc.
class StressUser {
 public:
  StressUser(MainWindow& window, std::function<bool(const StressUser&)> closeWhen)
      : window_(window),
        input_(Control<QLineEdit>(window, "编辑框1")),
        tabs_(Control<QTabWidget>(window, "选择夹1")),
        output_(Control<QPlainTextEdit>(window, "编辑框2")),
        generate_(Control<QPushButton>(window, "按钮1")),
        closeWhen_(std::move(closeWhen)) {}

  // The first click; returns when every run is over.
  void Start() {
    Schedule();
    Click();
    stopped_ = true;
  }

  int clicks() const { return clicks_; }
  int OutputLines() const { return output_->toPlainText().count(QLatin1Char('\n')); }
  const QString& textAtLastClick() const { return textAtLastClick_; }
  const QString& outputAtClose() const { return outputAtClose_; }
  bool closed() const { return closed_; }
  int pageChecksFailed() const { return pageChecksFailed_; }
  int cursorChecksFailed() const { return cursorChecksFailed_; }

 private:
  // A tick still pending when the user goes away is dropped with `ticks_`.
  void Schedule() {
    if (!stopped_ && !closed_) QTimer::singleShot(kTickMs, &ticks_, [this] { Tick(); });
  }

  void Click() {
    ++clicks_;
    textAtLastClick_ = input_->text();
    QTest::mouseClick(generate_, Qt::LeftButton);
  }

  void ClickTab(int index) {
    QTabBar* bar = tabs_->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    // The main page's controls are shown exactly when it is the current page.
    if (tabs_->currentIndex() != index || input_->isVisible() != (index == 0) ||
        output_->isVisible() != (index == 0)) {
      ++pageChecksFailed_;
    }
  }

  void Tick() {
    if (stopped_ || closed_) return;
    Schedule();
    if (window_.Waiter().ActiveWaits() == 0) return;
    const QCursor* cursor = QApplication::overrideCursor();
    if (cursor == nullptr || cursor->shape() != Qt::BusyCursor) ++cursorChecksFailed_;
    if (closeWhen_(*this)) {
      closed_ = true;
      outputAtClose_ = output_->toPlainText();
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window_,
                      Qt::Key_Escape);
      return;
    }
    if (tabs_->currentIndex() == 0) {
      input_->setFocus();
      QTest::keyClicks(input_, QStringLiteral("x"));
      ClickTab(1);
      return;
    }
    ClickTab(0);
    input_->setFocus();
    QTest::keyClicks(input_, QStringLiteral("y"));
    if (clicks_ < kClicks) Click();
  }

  MainWindow& window_;
  QLineEdit* input_;
  QTabWidget* tabs_;
  QPlainTextEdit* output_;
  QPushButton* generate_;
  std::function<bool(const StressUser&)> closeWhen_;
  int clicks_ = 0;
  bool stopped_ = false;
  bool closed_ = false;
  int pageChecksFailed_ = 0;
  int cursorChecksFailed_ = 0;
  QString textAtLastClick_;
  QString outputAtClose_;
  QObject ticks_;
};

}  // namespace

class WindowStressTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<DemoServices> demo_;
  std::unique_ptr<MainWindow> window_;

  MainWindow& Shown() {
    window_ = std::make_unique<MainWindow>(demo_->PointSettings());
    window_->show();
    if (!QTest::qWaitForWindowActive(window_.get())) qWarning("window not active");
    Control<QLineEdit>(*window_, "编辑框1")->setText(QStringLiteral("example.com/stress/"));
    return *window_;
  }

  // Checks that `output` holds lines of the last run only: at most twelve, each a link of the
  // service of its position, each standing for an address that service read after the last
  // click, and each service having read a longer address than the one before (the user typed
  // during every request).
  void ExpectLastRunsLines(const QString& output, const QString& textAtLastClick) {
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() <= kServiceCount, qPrintable(output));
    QVERIFY(output.isEmpty() || output.endsWith(QLatin1Char('\n')));
    qsizetype previousLength = 0;
    for (int i = 0; i < lines.size(); ++i) {
      const QString prefix =
          QStringLiteral("http://%1/").arg(QString::fromStdString(demo_->Host(i + 1)));
      QVERIFY2(lines[i].startsWith(prefix), qPrintable(lines[i]));
      const std::string code = lines[i].mid(prefix.size()).toStdString();
      QString stored = QString::fromStdString(demo_->LongAddress(code).value_or("?"));
      if (stored.startsWith(QStringLiteral("http://"))) stored.remove(0, 7);
      QVERIFY2(stored.startsWith(textAtLastClick), qPrintable(stored + " / " + textAtLastClick));
      QVERIFY2(stored.size() > previousLength, qPrintable(stored));
      previousLength = stored.size();
    }
  }

  // Lets abandoned exchanges end while the test still runs, so that a late touch of a window
  // that is gone would show up here.
  static void Settle() { QTest::qWait(static_cast<int>(2 * kAnswerDelay.count())); }

 private slots:
  void init() {
    demo_ = DemoServices::StartOnFreePorts(kAnswerDelay);
    QVERIFY(demo_ != nullptr);
  }

  void cleanup() {
    window_.reset();
    Settle();
    demo_.reset();
  }

  void twentyClicksDuringWaits() {
    MainWindow& window = Shown();
    StressUser user(window, [](const StressUser&) { return false; });
    user.Start();

    QCOMPARE(user.clicks(), kClicks);
    QCOMPARE(window.Presenter().RunsInProgress(), 0);
    QCOMPARE(user.pageChecksFailed(), 0);
    QCOMPARE(user.cursorChecksFailed(), 0);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(window.findChildren<QMessageBox*>().isEmpty());
    QVERIFY(!window.Presenter().IsClosed());
    const QString output = Control<QPlainTextEdit>(window, "编辑框2")->toPlainText();
    QCOMPARE(output.count(QLatin1Char('\n')), kServiceCount);
    ExpectLastRunsLines(output, user.textAtLastClick());
    // The run that was last to start finished after every older one; the window is usable.
    Control<QTabWidget>(window, "选择夹1")->setCurrentIndex(0);
    QVERIFY(Control(window, "按钮1")->isVisible());
  }

  void closingInTheMiddle_data() {
    QTest::addColumn<int>("closeAfterClicks");
    QTest::addColumn<int>("closeAfterLines");
    QTest::newRow("ten runs deep, before the last run gave a line") << 10 << 0;
    QTest::newRow("during the twentieth run, after five of its lines") << kClicks << 5;
  }

  void closingInTheMiddle() {
    QFETCH(int, closeAfterClicks);
    QFETCH(int, closeAfterLines);
    MainWindow& window = Shown();
    StressUser user(window, [&](const StressUser& u) {
      return u.clicks() >= closeAfterClicks && u.OutputLines() >= closeAfterLines;
    });
    QElapsedTimer clock;
    clock.start();
    user.Start();

    QVERIFY(user.closed());
    QVERIFY(window.Presenter().IsClosed());
    QVERIFY(!window.isVisible());
    QCOMPARE(window.Presenter().RunsInProgress(), 0);
    QCOMPARE(user.pageChecksFailed(), 0);
    QCOMPARE(user.cursorChecksFailed(), 0);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(window.findChildren<QMessageBox*>().isEmpty());
    QCOMPARE(user.clicks(), closeAfterClicks);
    // Nothing was appended, read or cleared after the close; the box holds the last run's lines.
    const QString output = Control<QPlainTextEdit>(window, "编辑框2")->toPlainText();
    QCOMPARE(output, user.outputAtClose());
    QVERIFY(output.count(QLatin1Char('\n')) >= closeAfterLines);
    ExpectLastRunsLines(output, user.textAtLastClick());
    // The waits ended at the close: no run went on waiting for the held-back answers.
    QVERIFY2(clock.elapsed() < 30'000, qPrintable(QString::number(clock.elapsed())));
    Settle();
    QCOMPARE(Control<QPlainTextEdit>(window, "编辑框2")->toPlainText(), output);
  }
};

}  // namespace brevimo

QTEST_MAIN(brevimo::WindowStressTest)
#include "window_stress_test.moc"
