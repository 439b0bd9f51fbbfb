// brevimo_ui_bench: the window's figures, each measured in this one run.
//
// 1. Start to first paint: the time from starting a process to the end of its window's first
//    paint, for brevimo's window and for a minimal Qt program showing the same seven controls
//    (both are this executable, so they load the same libraries); medians of alternating runs
//    and their ratio.
// 2. Idle resident memory of the window program, one second after its first paint.
// 3. During a request wait: the latency of events posted to the window from another thread
//    while the run waits for a delayed demo service (median, 99th percentile, maximum).
//
// Usage: brevimo_ui_bench [--runs N]. Without a display the offscreen platform is used.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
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
  return 0;
}
