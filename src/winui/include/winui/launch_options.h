// brevimo.exe's start-up options.
//
// `brevimo.exe --with-demo-services` runs local stand-ins of the services inside the program
// (DemoServices::StartForWindow) and points the window at them, whatever the settings file
// says, so the window gives links without the internet for as long as it is open.
// `brevimo.exe --config FILE` reads the settings from FILE instead of the user's settings file
// or the installed public.ini, as brevimo-cli --config does.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brevimo::winui {

inline constexpr wchar_t kWithDemoServicesOption[] = L"--with-demo-services";
inline constexpr wchar_t kConfigOption[] = L"--config";

struct LaunchOptions {
  bool withDemoServices = false;
  std::wstring configFile;  // empty: none given
};

// brevimo.exe's arguments (the program's name excluded); none when one is unknown, --config has
// no FILE after it (an empty one counts as none) or is given twice.
std::optional<LaunchOptions> ParseLaunchArguments(std::span<const std::wstring> arguments);
// The arguments this process was started with, the program's name excluded.
std::vector<std::wstring> CommandLineArguments();

}  // namespace brevimo::winui
