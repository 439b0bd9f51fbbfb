// brevimo.exe's start-up options.
//
// `brevimo.exe --with-demo-services` runs local stand-ins of the services inside the program
// (DemoServices::StartForWindow) and points the window at them, whatever the settings file
// says, so the window gives links without the internet for as long as it is open.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brevimo::winui {

inline constexpr wchar_t kWithDemoServicesOption[] = L"--with-demo-services";

struct LaunchOptions {
  bool withDemoServices = false;
};

// brevimo.exe's arguments (the program's name excluded); none when one is unknown.
std::optional<LaunchOptions> ParseLaunchArguments(std::span<const std::wstring> arguments);
// The arguments this process was started with, the program's name excluded.
std::vector<std::wstring> CommandLineArguments();

}  // namespace brevimo::winui
