// brevimo_bench_first_paint.exe RUNS PROGRAM...: how long each PROGRAM takes from process
// creation until its window is shown and painted, i.e. until its message queue first waits for
// input (WaitForInputIdle: the window is shown and UpdateWindow has painted it before the message
// loop first waits). Each program runs RUNS times, alternating; the median and the fastest run
// are printed, and each program's median relative to the first program's.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

BOOL CALLBACK CloseWindowsOf(HWND window, LPARAM processId) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(processId)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

// Milliseconds from CreateProcess to the first input-idle wait; negative on failure.
double TimeToFirstPaint(const std::wstring& program) {
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER idle;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return -1;
  }
  const DWORD waited = WaitForInputIdle(process.hProcess, 60'000);
  QueryPerformanceCounter(&idle);
  EnumWindows(CloseWindowsOf, static_cast<LPARAM>(process.dwProcessId));
  if (WaitForSingleObject(process.hProcess, 10'000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (waited != 0) return -1;
  return 1000.0 * static_cast<double>(idle.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: brevimo_bench_first_paint.exe RUNS PROGRAM...\n");
    return 2;
  }
  const int runs = std::max(1, _wtoi(argv[1]));
  std::vector<std::vector<double>> times(static_cast<std::size_t>(argc - 2));
  TimeToFirstPaint(argv[2]);  // warm-up: file cache, font cache, wineserver
  for (int run = 0; run < runs; ++run) {
    for (int i = 2; i < argc; ++i) {
      const double ms = TimeToFirstPaint(argv[i]);
      if (ms < 0) {
        std::fwprintf(stderr, L"%ls: did not start or never went idle\n", argv[i]);
        return 1;
      }
      times[static_cast<std::size_t>(i - 2)].push_back(ms);
    }
  }
  double baseline = 0;
  for (int i = 2; i < argc; ++i) {
    std::vector<double>& t = times[static_cast<std::size_t>(i - 2)];
    std::sort(t.begin(), t.end());
    const double median = t[t.size() / 2];
    if (i == 2) baseline = median;
    std::wstring name(argv[i]);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    std::wprintf(L"%-36ls median %7.1f ms  fastest %7.1f ms  (%d runs)  x%.2f\n", name.c_str(),
                 median, t.front(), runs, median / baseline);
  }
  return 0;
}
