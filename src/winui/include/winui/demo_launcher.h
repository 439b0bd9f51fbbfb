// brevimo.exe's start-up options, and the demo services started beside the window.
//
// `brevimo.exe --with-demo-services` starts brevimo-demo-services.exe from its own folder before
// the window opens; the built-in settings point at the demo services' default ports, so the
// window gives links without the internet. The demo services run in a job object that kills its
// processes when its last handle closes: they end with brevimo.exe however it ends.
#pragma once

#include <windows.h>

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brevimo::winui {

inline constexpr wchar_t kDemoServicesProgram[] = L"brevimo-demo-services.exe";
inline constexpr wchar_t kWithDemoServicesOption[] = L"--with-demo-services";

struct LaunchOptions {
  bool withDemoServices = false;
};

// brevimo.exe's arguments (the program's name excluded); none when one is unknown.
std::optional<LaunchOptions> ParseLaunchArguments(std::span<const std::wstring> arguments);
// The arguments this process was started with, the program's name excluded.
std::vector<std::wstring> CommandLineArguments();
// The folder of this process's program, ending in a backslash.
std::wstring ProgramFolder();

class DemoServicesProcess {
 public:
  // Starts `program` with the command-line tail `arguments`, without a console window, inside
  // a kill-on-close job; fails with the reason when it could not be started.
  static std::expected<std::unique_ptr<DemoServicesProcess>, std::wstring> Start(
      const std::wstring& program, const std::wstring& arguments);
  ~DemoServicesProcess();  // closes the job: the demo services end
  DemoServicesProcess(const DemoServicesProcess&) = delete;
  DemoServicesProcess& operator=(const DemoServicesProcess&) = delete;

  DWORD ProcessId() const { return processId_; }

 private:
  DemoServicesProcess(HANDLE job, HANDLE process, DWORD processId)
      : job_(job), process_(process), processId_(processId) {}

  HANDLE job_;
  HANDLE process_;
  DWORD processId_;
};

}  // namespace brevimo::winui
