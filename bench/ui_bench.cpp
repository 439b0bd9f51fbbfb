// brevimo_ui_bench: the window's figures, each measured in this one run.
//
// 1. Start to first paint: the time from starting a process to the end of its window's first
//    paint, for brevimo's window and for a minimal Qt program showing the same seven controls
//    (both are this executable, so they load the same libraries); medians of alternating runs
//    and their ratio.
// 2. Idle resident memory of the window program, one second after its first paint.
// 3. During a request wait: the latency of events posted to the window from another thread
//    while the run waits for a delayed demo service (median, 99th percentile, maximum).
// 4. Opening the output box's menu and the QR window: the time from the request (a right click
//    on a link; the menu item's action) to the end of the first paint of the menu or window,
//    against a bare QMenu with four actions and a bare QDialog with a QLabel holding a pixmap of
//    the same size, each made, shown and painted in the same process; medians of alternating
//    runs after the first, their ratio and their difference, which should stay within one frame
//    (16.7 ms); and the first run's figures, when each is opened for the first time (after a menu
//    and a dialog that are neither; the window makes its menu once the first line is in the box,
//    so its first opening is also measured in a window with an empty box, made on the click).
//
// Usage: brevimo_ui_bench [--runs N]. Without a display the offscreen platform is used.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo_services.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/qr_window.h"
#include "window/link_actions.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Calls `then` once the widget's first paint has been handled.
class FirstPaint : public QObject {
 public:
  FirstPaint(QWidget* widget, std::function<void()> then) : then_(std::move(then)) {
    widget->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      QTimer::singleShot(0, this, then_);
    }
    return false;
  }

 private:
  std::function<void()> then_;
  bool seen_ = false;
};

[[noreturn]] void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
  _exit(0);
}

std::function<void()> AfterPaint(bool reportMemory) {
  if (!reportMemory) return [] { Say("painted"); };
  return [] { QTimer::singleShot(1000, [] { Say("rss-kib " + std::to_string(ResidentKiB())); }); };
}

int ChildWindow(int argc, char** argv, bool reportMemory) {
  brevimo::ApplicationHooks hooks;
  hooks.afterShow = [reportMemory](brevimo::MainWindow& window) {
    new FirstPaint(&window, AfterPaint(reportMemory));
  };
  return brevimo::RunApplication(argc, argv, hooks);
}

// The same seven controls on a plain widget, with Qt's defaults otherwise.
int ChildMinimal(int argc, char** argv, bool reportMemory) {
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(376, 512);
  auto* tabs = new QTabWidget(&window);
  tabs->setGeometry(0, 0, 376, 512);
  tabs->addTab(new QWidget, QString::fromUtf8("主界面"));
  tabs->addTab(new QWidget, QString::fromUtf8("关于"));
  (new QLabel(QString::fromUtf8("原网址（不带http://）"), tabs))->setGeometry(8, 32, 128, 24);
  (new QLineEdit(tabs))->setGeometry(136, 32, 232, 24);
  (new QPushButton(QString::fromUtf8("生成短网址"), tabs))->setGeometry(104, 64, 136, 24);
  (new QPushButton(QString::fromUtf8("小手一点支持作者"), tabs))->setGeometry(72, 104, 216, 24);
  (new QPlainTextEdit(tabs))->setGeometry(0, 136, 376, 368);
  auto* about = new QLabel(QString::fromUtf8("说明"), tabs);
  about->setGeometry(8, 24, 360, 160);
  about->hide();
  window.show();
  FirstPaint paint(&window, AfterPaint(reportMemory));
  return QApplication::exec();
}

struct StampEvent : QEvent {
  static QEvent::Type Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }
  explicit StampEvent(Clock::time_point at) : QEvent(Kind()), posted(at) {}
  Clock::time_point posted;
};

class LatencyProbe : public QObject {
 public:
  explicit LatencyProbe(brevimo::MainWindow& window) : window_(window) {
    window.installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != StampEvent::Kind()) return false;
    const auto latency = Clock::now() - static_cast<StampEvent*>(event)->posted;
    if (window_.Waiter().ActiveWaits() > 0) {
      samples.push_back(std::chrono::duration<double, std::micro>(latency).count());
    }
    return true;
  }
  std::vector<double> samples;

 private:
  brevimo::MainWindow& window_;
};

int ChildWaitLatency(int argc, char** argv) {
  QApplication app(argc, argv);
  auto demo = brevimo::DemoServices::StartOnFreePorts(std::chrono::milliseconds(250));
  if (!demo) Say("error: demo services did not start");
  brevimo::MainWindow window(demo->PointSettings());
  window.show();
  LatencyProbe probe(window);
  std::atomic<bool> posting{true};
  std::thread poster([&] {
    unsigned step = 0;
    while (posting.load()) {
      QCoreApplication::postEvent(&window, new StampEvent(Clock::now()));
      std::this_thread::sleep_for(std::chrono::microseconds(500 + (step++ * 7919) % 1500));
    }
  });
  QTimer::singleShot(100, &window, [&] {
    window.findChild<QLineEdit*>(QString::fromUtf8("编辑框1"))->setText("example.com/bench");
    window.Presenter().OnGenerateClicked();
    posting = false;
    poster.join();
    auto& s = probe.samples;
    if (s.empty()) Say("error: no samples");
    std::sort(s.begin(), s.end());
    auto at = [&](double q) { return s[std::min(s.size() - 1, size_t(q * s.size()))] / 1000.0; };
    char line[200];
    std::snprintf(line, sizeof line, "latency-ms samples %zu p50 %.3f p99 %.3f max %.3f", s.size(),
                  at(0.5), at(0.99), s.back() / 1000.0);
    Say(line);
  });
  return QApplication::exec();
}

// Notes the first paint of a widget that `matches`, seen by the application's event filter.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(std::function<bool(QWidget*)> matches) : matches_(std::move(matches)) {
    qApp->installEventFilter(this);
  }
  ~PaintWatch() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        matches_(static_cast<QWidget*>(watched))) {
      painted = true;
    }
    return false;
  }
  bool painted = false;

 private:
  std::function<bool(QWidget*)> matches_;
};

// Milliseconds from calling `open` to the end of the event that first painted a widget that
// `matches` (a window's paint runs to its end within one event).
double MsToPaint(const std::function<void()>& open, std::function<bool(QWidget*)> matches) {
  PaintWatch watch(std::move(matches));
  QElapsedTimer limit;
  limit.start();
  const auto start = Clock::now();
  open();
  while (!watch.painted && limit.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return watch.painted ? ms : -1;
}

void Settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The medians of the runs after the first, and the first runs' figures (the process's first
// menu or window of its kind) in brackets.
std::string Compared(const char* what, std::vector<double> ours, std::vector<double> bare) {
  const double firstOurs = ours.front(), firstBare = bare.front();
  ours.erase(ours.begin());
  bare.erase(bare.begin());
  std::sort(ours.begin(), ours.end());
  std::sort(bare.begin(), bare.end());
  const double o = ours[ours.size() / 2], b = bare[bare.size() / 2];
  char line[300];
  std::snprintf(line, sizeof line,
                "%s %.2f ms, bare %.2f ms, ratio %.2f, difference %.2f ms (first: %.2f / %.2f ms)",
                what, o, b, o / b, o - b, firstOurs, firstBare);
  return line;
}

int ChildOpenTimes(int argc, char** argv) {
  QApplication app(argc, argv);
  constexpr int kRuns = 25;
  const char* const lines[] = {"https://is.gd/a&b=1", "https://v.gd/xyz%20", "https://da.gd/短"};
  auto showWindow = [&lines] {
    auto window = std::make_unique<brevimo::MainWindow>(brevimo::BuiltInSettings());
    window->show();
    for (const char* line : lines) {
      window->AppendLine(std::string(line) + "\r\n", brevimo::Encoding::kUtf8);
    }
    Settle();
    return window;
  };
  auto isMenu = [](QWidget* widget) { return qobject_cast<QMenu*>(widget) != nullptr; };

  // The output box's menu against a bare menu with four actions, both on a shown window.
  std::unique_ptr<brevimo::MainWindow> window = showWindow();
  auto* box = window->findChild<QPlainTextEdit*>(QString::fromUtf8("编辑框2"));
  const QPoint at = box->cursorRect(QTextCursor(box->document()->firstBlock())).center();
  QWidget bareWindow;
  bareWindow.resize(376, 512);
  bareWindow.show();
  // The process's first menu, which loads what every menu needs, is neither of the two.
  {
    QMenu warm(&bareWindow);
    warm.addAction(QStringLiteral("warm"));
    MsToPaint([&] { warm.popup(bareWindow.mapToGlobal(at)); }, isMenu);
    warm.close();
    QDialog dialog(&bareWindow, Qt::Window);
    MsToPaint([&] { dialog.show(); }, [&dialog](QWidget* widget) { return widget == &dialog; });
  }
  Settle();
  // The menu made on the click, in a window whose box is still empty.
  double madeOnClick = 0;
  {
    brevimo::MainWindow empty(brevimo::BuiltInSettings());
    empty.show();
    Settle();
    auto* emptyBox = empty.findChild<QPlainTextEdit*>(QString::fromUtf8("编辑框2"));
    madeOnClick = MsToPaint(
        [&] {
          QContextMenuEvent click(QContextMenuEvent::Mouse, at,
                                  emptyBox->viewport()->mapToGlobal(at));
          QApplication::sendEvent(emptyBox->viewport(), &click);
        },
        isMenu);
    if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
  }
  Settle();
  std::vector<double> ours, bare;
  for (int run = 0; run <= kRuns; ++run) {
    const double o = MsToPaint(
        [&] {
          QContextMenuEvent click(QContextMenuEvent::Mouse, at, box->viewport()->mapToGlobal(at));
          QApplication::sendEvent(box->viewport(), &click);
        },
        isMenu);
    if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
    Settle();
    QMenu* bareMenu = nullptr;
    const double b = MsToPaint(
        [&] {
          bareMenu = new QMenu(&bareWindow);
          for (const auto& item : brevimo::window::LinkMenuItems()) {
            bareMenu->addAction(QString::fromUtf8(item.caption.data(), item.caption.size()));
          }
          bareMenu->popup(bareWindow.mapToGlobal(at));
        },
        isMenu);
    delete bareMenu;
    Settle();
    ours.push_back(o);
    bare.push_back(b);
  }
  char onClick[80];
  std::snprintf(onClick, sizeof onClick, ", made on the click %.2f ms", madeOnClick);
  const std::string menu = Compared("menu", ours, bare) + onClick;
  window.reset();

  // The QR window, opened for the first time in a fresh main window, against a bare dialog.
  ours.clear();
  bare.clear();
  for (int run = 0; run <= kRuns; ++run) {
    window = showWindow();
    const std::string text = std::string(lines[0]) + "\n";
    QSize shown;
    const double o = MsToPaint(
        [&] { window->Presenter().OnLinkAction(brevimo::window::LinkAction::kShowQr, text, 0); },
        [](QWidget* widget) { return widget->window()->objectName() == "qrWindow"; });
    if (auto* qr = window->findChild<QLabel*>(QString::fromLatin1(brevimo::QrWindow::kImageName))) {
      shown = qr->pixmap().size();
    }
    window.reset();
    Settle();
    QDialog* dialog = nullptr;
    const double b = MsToPaint(
        [&] {
          dialog = new QDialog(&bareWindow, Qt::Window);
          QPixmap pixmap(shown);
          pixmap.fill(Qt::white);
          auto* label = new QLabel(dialog);
          label->setPixmap(pixmap);
          dialog->show();
        },
        [&dialog](QWidget* widget) { return widget->window() == dialog; });
    delete dialog;
    Settle();
    ours.push_back(o);
    bare.push_back(b);
  }
  Say(menu + "; " + Compared("QR window", ours, bare));
}

// Starts this program in a child mode; returns the seconds until its line arrived, and the line.
double RunChild(const char* self, const char* mode, std::string* line) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  char* args[] = {const_cast<char*>(self), const_cast<char*>("--child"), const_cast<char*>(mode),
                  nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  const int failed = posix_spawn(&pid, self, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (failed != 0) {
    close(pipeFds[0]);
    return -1;
  }
  std::string text;
  char buffer[256];
  ssize_t n;
  while (text.find('\n') == std::string::npos &&
         (n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (line) *line = text.substr(0, text.find('\n'));
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    const std::string mode = argv[2];
    int qtArgc = 1;
    if (mode == "window") return ChildWindow(qtArgc, argv, false);
    if (mode == "minimal") return ChildMinimal(qtArgc, argv, false);
    if (mode == "window-rss") return ChildWindow(qtArgc, argv, true);
    if (mode == "minimal-rss") return ChildMinimal(qtArgc, argv, true);
    if (mode == "wait-latency") return ChildWaitLatency(qtArgc, argv);
    if (mode == "open-times") return ChildOpenTimes(qtArgc, argv);
    return 2;
  }
  int runs = 15;
  if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));

  const char* self = "/proc/self/exe";
  std::string line;
  RunChild(self, "window", &line);  // warm the file cache for both
  RunChild(self, "minimal", &line);
  std::vector<double> window, minimal;
  for (int i = 0; i < runs; ++i) {
    window.push_back(RunChild(self, "window", &line));
    minimal.push_back(RunChild(self, "minimal", &line));
  }
  const double w = Median(window) * 1000, m = Median(minimal) * 1000;
  std::printf("platform: %s\n",
              std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default");
  std::printf(
      "start to first paint, median of %d: window %.1f ms, minimal %.1f ms, ratio %.3f "
      "(target <= 1.15)\n",
      runs, w, m, w / m);
  std::string windowRss, minimalRss;
  RunChild(self, "window-rss", &windowRss);
  RunChild(self, "minimal-rss", &minimalRss);
  const double rss = std::atof(windowRss.c_str() + 8) / 1024.0;
  std::printf("idle resident memory: window %.1f MiB (target <= 35), minimal %.1f MiB\n", rss,
              std::atof(minimalRss.c_str() + 8) / 1024.0);
  std::string latency;
  RunChild(self, "wait-latency", &latency);
  std::printf("events posted during a request wait: %s (target p99 <= 5 ms)\n", latency.c_str());
  std::string openTimes;
  RunChild(self, "open-times", &openTimes);
  std::printf("open to first paint, median of 25: %s (target: difference <= 16.7 ms)\n",
              openTimes.c_str());
  return 0;
}
