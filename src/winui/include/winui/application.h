// The Windows program's start-up and shutdown: common controls, the settings file
// (%APPDATA%\Brevimo\brevimo.ini, as the command line reads it; on an error a message says so
// and the built-in values serve), the window shown centred with the input box focused, and the
// message loop until the window closes. With --with-demo-services the demo services run beside
// the window (see demo_launcher.h); another argument shows the usage and ends with status 2. On the
// way out every running exchange is cancelled, so the exit never waits for the network.
#pragma once

#include <windows.h>

namespace brevimo::winui {

int RunApplication(HINSTANCE instance, int showCommand);

}  // namespace brevimo::winui
