// The window program's start-up and shutdown.
//
// RunApplication creates the application, loads the settings (the same INI file as the command
// line; on an error the message goes to standard error and the built-in values serve), shows the
// main window centred with the input box focused, and runs the event loop until the window
// closes. On the way out it cancels every running exchange, so exit never waits for the network.
#pragma once

#include <functional>

namespace brevimo {

class MainWindow;

struct ApplicationHooks {
  // Called once the window is shown, before the event loop starts (tools and tests drive the
  // window from here).
  std::function<void(MainWindow&)> afterShow;
};

int RunApplication(int argc, char** argv, const ApplicationHooks& hooks = {});

}  // namespace brevimo
