// brevimo-cli for Windows: see cli/cli.h. The Windows part of the program lives here: the UTF-16
// arguments, the standard streams in binary mode, the console, and Ctrl+C.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "console.h"
#include "net/http_request.h"

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The consoles whose mode the program changed (standard error's and standard output's, when they
// are different ones), and the modes they had before.
struct ChangedConsole {
  HANDLE console = nullptr;
  DWORD previousMode = 0;
};
ChangedConsole changedConsoles[2];
int changedCount = 0;

void RestoreConsoleMode() {
  for (int i = changedCount; i-- > 0;) {
    SetConsoleMode(changedConsoles[i].console, changedConsoles[i].previousMode);
  }
}

// The progress display on standard error wipes its line with "\r\033[K", and the QR codes of --qr
// on standard output are drawn black on white with colour codes, which a console takes as commands
// only with virtual terminal processing on (Windows 10 and later); it is switched on for the
// program's run. Returns false when the console cannot have it: no progress display then.
bool AcceptTerminalSequences(HANDLE console) {
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  if (changedCount == 2) return false;
  if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  changedConsoles[changedCount++] = {console, mode};
  return true;
}

// Ctrl+C, Ctrl+Break, or the console closing: the requests under way are cancelled, so that no
// worker thread is left blocked in WinHTTP while the process ends, the console gets its mode
// back, and the program ends with STATUS_CONTROL_C_EXIT, as Windows' own handler would end it
// (Wine's ends it with status 0, which would pass a stopped run for a good one). What was
// printed stays: each line is flushed as it is written.
BOOL WINAPI OnConsoleStop(DWORD) {
  RestoreConsoleMode();
  brevimo::CancelAllHttpRequests();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

// While it lives, those of std::cin, std::cout and std::cerr that are a console read and write
// through the console buffers (console.h); the others stay byte streams.
class ConsoleStreams {
 public:
  ConsoleStreams() {
    Attach<brevimo::ConsoleInputBuffer>(std::cin, STD_INPUT_HANDLE);
    Attach<brevimo::ConsoleOutputBuffer>(std::cout, STD_OUTPUT_HANDLE);
    Attach<brevimo::ConsoleOutputBuffer>(std::cerr, STD_ERROR_HANDLE);
  }
  ~ConsoleStreams() {
    // The buffers write out what they hold when they go.
    for (Attached& attached : attached_) attached.stream->rdbuf(attached.previous);
  }
  ConsoleStreams(const ConsoleStreams&) = delete;
  ConsoleStreams& operator=(const ConsoleStreams&) = delete;

 private:
  struct Attached {
    std::ios* stream;
    std::streambuf* previous;
    std::unique_ptr<std::streambuf> buffer;
  };

  template <typename Buffer>
  void Attach(std::ios& stream, DWORD standardHandle) {
    const HANDLE handle = GetStdHandle(standardHandle);
    if (!IsConsole(handle)) return;
    auto buffer = std::make_unique<Buffer>(handle);
    std::streambuf* previous = stream.rdbuf(buffer.get());
    attached_.push_back({&stream, previous, std::move(buffer)});
  }

  std::vector<Attached> attached_;
};

}  // namespace

// The entry point of a program linked with -municode: the arguments as UTF-16.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(brevimo::Utf8FromUtf16(argv[i]));
  // Files and pipes carry the bytes unchanged: no CR put before each LF (--raw stays exact, text
  // output is the same as on Linux), no Ctrl+Z taken for the end of the input.
  for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
  std::ios::sync_with_stdio(false);

  brevimo::CliEnvironment environment;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  environment.stdoutIsTerminal = IsConsole(output);
  if (environment.stdoutIsTerminal) AcceptTerminalSequences(output);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  environment.stderrIsTerminal = IsConsole(error) && AcceptTerminalSequences(error);
  SetConsoleCtrlHandler(OnConsoleStop, TRUE);

  int status = 0;
  {
    ConsoleStreams console;
    status = brevimo::RunCli(args, std::cin, std::cout, std::cerr, environment);
  }
  RestoreConsoleMode();
  return status;
}
