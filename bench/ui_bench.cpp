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
// 5. The history window on a history of 100,000 entries (an address and three links each): the
//    time from the menu item's call to the end of the list's first paint, and from one keystroke
//    in its search box to the end of the list's repaint, for a text found in one entry in a
//    thousand ("z") and for one found in every entry ("e"); medians of alternating runs against
//    the same window on 10 entries, and their ratio; and the time the presenter's list takes to
//    read the 100,000 entries by itself (HistoryList::Load), the larger part of the opening.
//
// Usage: brevimo_ui_bench [--runs N] [--history-only]. Without a display the offscreen platform
// is used.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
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
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo_services.h"
#include "ui/application.h"
#include "ui/history_window.h"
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

// A history file of `entries` entries, oldest first, each with an address and three links; the
// address of one entry in a thousand holds "zebra", and no other text holds a 'z'.
std::string WriteHistory(const std::string& folder, int entries) {
  const std::string path = folder + "/history-" + std::to_string(entries) + ".jsonl";
  std::string text;
  text.reserve(static_cast<std::size_t>(entries) * 420);
  char line[600];
  for (int i = 0; i < entries; ++i) {
    const int t = 1797000000 + i;
    std::snprintf(line, sizeof line,
                  "{\"time\": \"2026-12-%02dT%02d:%02d:%02dZ\", \"source\": \"window\", "
                  "\"address\": \"https://example.com/articles/%d?ref=%s\", \"links\": ["
                  "{\"service\": 1, \"link\": \"https://is.gd/a%d\", \"name\": \"isgd\", "
                  "\"verified\": true}, "
                  "{\"service\": 2, \"link\": \"https://v.gd/b%d\", \"name\": \"vgd\", "
                  "\"verified\": false, \"check\": \"preview page\"}, "
                  "{\"service\": 3, \"link\": \"https://da.gd/c%d\", \"name\": \"dagd\"}], "
                  "\"failures\": []}\n",
                  1 + (i / 86400) % 28, (t / 3600) % 24, (t / 60) % 60, t % 60, i,
                  i % 1000 == 7 ? "zebra" : "feed", i, i, i);
    text += line;
  }
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The history list's viewport: its paint is the rows drawn.
bool IsHistoryRows(QWidget* widget) {
  QWidget* parent = widget->parentWidget();
  return parent != nullptr &&
         parent->objectName() == QLatin1String(brevimo::HistoryWindow::kListName) &&
         widget->objectName() == QLatin1String("qt_scrollarea_viewport");
}

struct HistoryTimes {
  double open = 0, openCpu = 0, rare = 0, common = 0;
};

// The CPU time of this thread in milliseconds: on a machine shared with other work, what the
// wall-clock figures lose to waiting for a core.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// One run: a fresh main window on `file`, the history window opened, then one keystroke of each
// text in its search box (emptied between them, not timed).
HistoryTimes TimeHistoryWindow(const std::string& file) {
  brevimo::MainWindow window(brevimo::BuiltInSettings());
  window.Presenter().SetHistoryPath(file);
  window.show();
  Settle();
  HistoryTimes times;
  const double cpu = ThreadCpuMs();
  times.open = MsToPaint([&] { window.Presenter().OnHistoryClicked(); }, IsHistoryRows);
  times.openCpu = ThreadCpuMs() - cpu;
  Settle();
  auto* search =
      window.findChild<QLineEdit*>(QString::fromLatin1(brevimo::HistoryWindow::kSearchName));
  const auto type = [&](char letter) {
    return MsToPaint(
        [&] {
          QKeyEvent key(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::NoModifier,
                        QString(QLatin1Char(letter)));
          QApplication::sendEvent(search, &key);
        },
        IsHistoryRows);
  };
  times.rare = type('z');
  search->clear();
  Settle();
  times.common = type('e');
  search->clear();
  Settle();
  return times;
}

int ChildHistoryTimes(int argc, char** argv) {
  QApplication app(argc, argv);
  char folderTemplate[] = "/tmp/brevimo-ui-bench-XXXXXX";
  if (mkdtemp(folderTemplate) == nullptr) Say("error: no temp folder");
  const std::string folder = folderTemplate;
  const std::string small = WriteHistory(folder, 10), large = WriteHistory(folder, 100000);
  constexpr int kRuns = 7;
  TimeHistoryWindow(small);  // the process's first table, menu and dialog: neither size
  Settle();
  std::vector<double> open[2], openCpu[2], rare[2], common[2], load, loadCpu;
  for (int run = 0; run < kRuns; ++run) {
    // The list's own reading of the file (window/history_window.h), without a window.
    brevimo::window::HistoryList list;
    const auto start = Clock::now();
    const double cpu = ThreadCpuMs();
    if (!list.Load(brevimo::HistoryFile(large))) Say("error: the history could not be read");
    load.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    loadCpu.push_back(ThreadCpuMs() - cpu);
    for (int size = 0; size < 2; ++size) {
      const HistoryTimes times = TimeHistoryWindow(size == 0 ? small : large);
      Settle();
      open[size].push_back(times.open);
      openCpu[size].push_back(times.openCpu);
      rare[size].push_back(times.rare);
      common[size].push_back(times.common);
    }
  }
  std::filesystem::remove_all(folder);
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::string line = "median of " + std::to_string(kRuns) + ", 100000 entries / 10 entries:";
  const auto add = [&](const char* what, const std::vector<double>* values) {
    const double large = median(values[1]), small = median(values[0]);
    char part[200];
    std::snprintf(part, sizeof part, " %s %.1f ms / %.1f ms (ratio %.1f, worst %.1f ms);", what,
                  large, small, large / small,
                  *std::max_element(values[1].begin(), values[1].end()));
    line += part;
  };
  add("open", open);
  add("its CPU time", openCpu);
  add("keystroke found in 1 entry in 1000", rare);
  add("keystroke found in every entry", common);
  char part[120];
  std::snprintf(part, sizeof part,
                " HistoryList::Load alone, 100000 entries: %.1f ms (CPU %.1f ms)", median(load),
                median(loadCpu));
  line += part;
  Say(line);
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
    if (mode == "history-times") return ChildHistoryTimes(qtArgc, argv);
    return 2;
  }
  int runs = 15;
  bool historyOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--history-only") == 0) {
      historyOnly = true;
    }
  }

  const char* self = "/proc/self/exe";
  std::string line;
  std::printf("platform: %s\n",
              std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default");
  if (historyOnly) {
    std::string history;
    RunChild(self, "history-times", &history);
    std::printf("history window: %s (target < 300 ms)\n", history.c_str());
    return 0;
  }
  RunChild(self, "window", &line);  // warm the file cache for both
  RunChild(self, "minimal", &line);
  std::vector<double> window, minimal;
  for (int i = 0; i < runs; ++i) {
    window.push_back(RunChild(self, "window", &line));
    minimal.push_back(RunChild(self, "minimal", &line));
  }
  const double w = Median(window) * 1000, m = Median(minimal) * 1000;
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
  std::string history;
  RunChild(self, "history-times", &history);
  std::printf("history window: %s (target < 300 ms)\n", history.c_str());
  return 0;
}
