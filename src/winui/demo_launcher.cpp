/*
 * Starts the demo services as a child process that cannot outlive its owner, and has helpers for
 * the command line and the program's folder. Start puts the child in a kill-on-close job and hands
 * both handles to the returned object, whose destructor closes them and so ends the child.
 * Failures come back as text built from the thread's last error.
 */
#include "winui/demo_launcher.h"

#include <shellapi.h>

#include <string_view>
#include <vector>

namespace brevimo::winui {
namespace {

std::wstring LastErrorText(std::wstring_view what) {
  // Read before anything else, because later calls may overwrite the thread's last error.
  const DWORD code = GetLastError();
  wchar_t* message = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer, so LocalFree
  // has to release it.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text(what);
  text += L": ";
  if (length > 0) {
    text.append(message, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  } else {
    text += L"error " + std::to_wstring(code);
  }
  LocalFree(message);
  return text;
}

// A job whose processes are killed when its last handle closes.
HANDLE CreateKillOnCloseJob() {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

std::optional<LaunchOptions> ParseLaunchArguments(std::span<const std::wstring> arguments) {
  LaunchOptions options;
  for (const std::wstring& argument : arguments) {
    // One unknown argument rejects the whole command line; repeating the known option changes
    // nothing.
    if (argument != kWithDemoServicesOption) return std::nullopt;
    options.withDemoServices = true;
  }
  return options;
}

std::vector<std::wstring> CommandLineArguments() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments;
  // Word 0 is the program itself. The words share one allocation, so a single LocalFree releases
  // them all.
  for (int i = 1; words != nullptr && i < count; ++i) arguments.emplace_back(words[i]);
  LocalFree(words);
  return arguments;
}

std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A full buffer means the path was cut, so the loop doubles it and asks again.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // The separator stays at the end: "C:\Tools\app.exe" gives "C:\Tools\".
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::expected<std::unique_ptr<DemoServicesProcess>, std::wstring> DemoServicesProcess::Start(
    const std::wstring& program, const std::wstring& arguments) {
  const auto fail = [](std::wstring_view what) { return std::unexpected(LastErrorText(what)); };
  const HANDLE job = CreateKillOnCloseJob();
  if (job == nullptr) return fail(L"job object");
  // Started suspended and put in the job before it runs a single instruction.
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    // The message is built before the handles are closed, while the last error is still that of
    // the failed call.
    auto failed = fail(program);
    CloseHandle(job);
    return failed;
  }
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    auto failed = fail(L"job object");
    // The child is not in the job here, so closing the job would leave it suspended for good.
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);
    return failed;
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return std::unique_ptr<DemoServicesProcess>(
      new DemoServicesProcess(job, process.hProcess, process.dwProcessId));
}

DemoServicesProcess::~DemoServicesProcess() {
  CloseHandle(job_);
  CloseHandle(process_);
}

}  // namespace brevimo::winui
