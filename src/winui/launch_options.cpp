#include "winui/launch_options.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace brevimo::winui {

std::optional<LaunchOptions> ParseLaunchArguments(std::span<const std::wstring> arguments) {
  LaunchOptions options;
  for (const std::wstring& argument : arguments) {
    if (argument != kWithDemoServicesOption) return std::nullopt;
    options.withDemoServices = true;
  }
  return options;
}

std::vector<std::wstring> CommandLineArguments() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments;
  for (int i = 1; words != nullptr && i < count; ++i) arguments.emplace_back(words[i]);
  LocalFree(words);
  return arguments;
}

}  // namespace brevimo::winui
