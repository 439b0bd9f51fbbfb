#include "winui/launch_options.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace brevimo::winui {

std::optional<LaunchOptions> ParseLaunchArguments(std::span<const std::wstring> arguments) {
  LaunchOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == kWithDemoServicesOption) {
      options.withDemoServices = true;
    } else if (arguments[i] == kConfigOption && i + 1 < arguments.size() &&
               !arguments[i + 1].empty() && options.configFile.empty()) {
      options.configFile = arguments[++i];
    } else {
      return std::nullopt;
    }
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
