// The window program's start-up and shutdown.
//
// RunApplication first answers --help and --version on standard output (exit 0) without any
// display. Without a display (on X11/Wayland systems: no DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM; anywhere: the platform plugin cannot start) it writes one line
// "brevimo: no display: ..." to standard error and returns 1 instead of letting Qt abort.
// Otherwise it creates the application, loads Qt's own translations for the system language
// (the boxes' context menus), loads the settings (the same INI file as the command line; on an
// error the message goes to standard error and to a message box, and the built-in values
// serve), shows the main window placed on the screen's work area with the input box focused,
// and runs the event loop until the window closes. On the way out it cancels every running
// exchange, so exit never waits for the network.
#pragma once

#include <functional>
#include <memory>

class QLocale;
class QTranslator;

namespace brevimo {

class MainWindow;

struct ApplicationHooks {
  // Called once the window is shown, before the event loop starts (tools and tests drive the
  // window from here).
  std::function<void(MainWindow&)> afterShow;
};

int RunApplication(int argc, char** argv, const ApplicationHooks& hooks = {});

// Qt's own translations (qtbase) for `locale`, from Qt's translations directory or a
// "translations" directory beside the program; nullptr when there are none for it.
std::unique_ptr<QTranslator> LoadQtTranslations(const QLocale& locale);

}  // namespace brevimo
