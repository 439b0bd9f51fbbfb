// brevimo_bench_history_window.exe [RUNS]: how long the history window takes to open and to
// filter, under Wine or on Windows, over a history of 100,000 entries against the same window
// over 10 entries, in one process.
//
// Each entry has an address and three links (one checked and verified, one not verified, one not
// checked), about 330 bytes a line, as bench/cli_history.sh writes them; one entry in a thousand
// has "needle" in its address, every one has "example.com".
// - open: from the output box's "历史记录…" (MainPresenter::OnHistoryClicked: the window made, the
//   file read, the rows counted) until the window and its list are shown and painted
//   (RedrawWindow with RDW_UPDATENOW | RDW_ALLCHILDREN); the window is closed after each.
// - filter: from the search box's change (EM_REPLACESEL of the text's last character, as a
//   keystroke makes it) until the list is repainted, for "needle" and for "example.com"; the
//   search box is emptied between them.
// - of open, reading: HistoryList::Load of the file alone, without a window.
// Each is measured RUNS times (default 15) after one warm-up; the medians are printed, and the
// large history's over the small one's. Goal: each under 300 ms at 100,000 entries.
#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "winui/history_window.h"
#include "winui/main_window.h"
#include "winui/win32_waiter.h"

namespace {

using Clock = std::chrono::steady_clock;
using brevimo::winui::HistoryWindow;
using brevimo::winui::MainWindow;

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Writes a history of `count` entries, oldest first, one second apart.
bool WriteHistory(const std::filesystem::path& file, int count) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  char line[1024];
  for (int i = 0; i < count; ++i) {
    const long t = 1797000000L + i;
    const int length = std::snprintf(
        line, sizeof line,
        "{\"time\": \"2026-12-%02dT%02ld:%02ld:%02ldZ\", \"source\": \"cli\", "
        "\"address\": \"https://example.com/articles/%d?ref=%s\", \"links\": ["
        "{\"service\": 1, \"link\": \"https://is.gd/a%d\", \"name\": \"isgd\", \"verified\": "
        "true}, "
        "{\"service\": 2, \"link\": \"https://v.gd/b%d\", \"name\": \"vgd\", \"verified\": false, "
        "\"check\": \"preview page\"}, "
        "{\"service\": 3, \"link\": \"https://da.gd/c%d\", \"name\": \"dagd\"}], "
        "\"failures\": []}\n",
        1 + (i / 86400) % 28, (t / 3600) % 24, (t / 60) % 60, t % 60, i,
        i % 1000 == 7 ? "needle" : "feed", i, i, i);
    out.write(line, length);
  }
  return static_cast<bool>(out.flush());
}

void Pump(MainWindow& window) {
  brevimo::winui::DispatchQueuedMessages([&](const MSG& msg) { return window.PreTranslate(msg); });
}

void Paint(HWND hwnd) { RedrawWindow(hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN); }

struct Times {
  std::vector<double> open, needle, every, load;
};

// One round over the window's history: opened, filtered twice, closed.
bool Round(MainWindow& window, Times& times) {
  HistoryWindow& history = window.History();
  auto start = Clock::now();
  window.Presenter().OnHistoryClicked();
  if (history.Handle() == nullptr) return false;
  Paint(history.Handle());
  times.open.push_back(Ms(Clock::now() - start));
  Pump(window);

  const HWND search = history.Item(brevimo::winui::kHistorySearchId);
  for (const auto& [text, into] :
       {std::pair{L"needle", &times.needle}, {L"example.com", &times.every}}) {
    // All but the last character typed without timing; the last one timed.
    const std::wstring typed = text;
    SetWindowTextW(search, typed.substr(0, typed.size() - 1).c_str());
    Paint(history.Handle());
    Pump(window);
    const int end = GetWindowTextLengthW(search);
    SendMessageW(search, EM_SETSEL, end, end);
    const std::wstring last = typed.substr(typed.size() - 1);
    start = Clock::now();
    SendMessageW(search, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(last.c_str()));
    Paint(history.Handle());
    into->push_back(Ms(Clock::now() - start));
    Pump(window);
    SetWindowTextW(search, L"");
    Paint(history.Handle());
    Pump(window);
  }
  history.Close();
  Pump(window);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 15;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("brevimo-history-bench-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);

  MainWindow window(brevimo::BuiltInSettings());
  if (!window.Create(GetModuleHandleW(nullptr))) return 1;
  window.Show(SW_SHOWNORMAL);
  Pump(window);

  Times times[2];
  const int counts[2] = {10, 100000};
  for (int size = 0; size < 2; ++size) {
    const std::filesystem::path file = folder / ("history-" + std::to_string(counts[size]));
    if (!WriteHistory(file, counts[size])) {
      std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
      return 1;
    }
    window.Presenter().SetHistoryPath(file);
    for (int run = -1; run < runs; ++run) {  // run -1 warms up
      Times round;
      if (!Round(window, round)) {
        std::fprintf(stderr, "the history window did not open\n");
        return 1;
      }
      if (run < 0) continue;
      times[size].open.push_back(round.open[0]);
      times[size].needle.push_back(round.needle[0]);
      times[size].every.push_back(round.every[0]);
      // The file read into the list alone, without a window: the part of "open" that is the
      // model's.
      brevimo::window::HistoryList list;
      const auto start = Clock::now();
      if (!list.Load(brevimo::HistoryFile(file))) return 1;
      times[size].load.push_back(Ms(Clock::now() - start));
    }
    std::printf("%d entries: %zu bytes, %zu rows\n", counts[size],
                static_cast<std::size_t>(std::filesystem::file_size(file)),
                static_cast<std::size_t>(counts[size]) * 3);
  }
  std::filesystem::remove_all(folder);

  const auto print = [runs](const char* what, const std::vector<double>& small,
                            const std::vector<double>& large) {
    const double a = Median(small);
    const double b = Median(large);
    std::printf("%-22s 10 entries %7.2f ms  100,000 entries %7.2f ms  (%d runs)  x%.2f\n", what, a,
                b, runs, b / a);
  };
  print("open", times[0].open, times[1].open);
  print("filter \"needle\"", times[0].needle, times[1].needle);
  print("filter \"example.com\"", times[0].every, times[1].every);
  print("of open: reading", times[0].load, times[1].load);
  return 0;
}
