// The Windows program's start-up and shutdown: common controls, the settings (found as the
// command line finds them: %APPDATA%\Brevimo\brevimo.ini, else public.ini beside the program,
// else the built-in values; on an error a message says so and the built-in values serve), the
// window shown centred with the input box focused, and the message loop until the window closes.
// With --with-demo-services the demo services run inside the program and the window, captioned
// as in demo mode, asks them (see launch_options.h); when they cannot start, a message says why
// and the program ends with status 1. Another argument shows the usage and ends with status 2.
// On the way out every running exchange is cancelled, so the exit never waits for the network.
#pragma once

#include <windows.h>

namespace brevimo::winui {

int RunApplication(HINSTANCE instance, int showCommand);

}  // namespace brevimo::winui
