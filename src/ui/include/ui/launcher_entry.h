// LauncherEntry: a run's progress on the program's launcher entry, for Linux desktops whose dock
// or task manager shows one (those that listen for com.canonical.Unity.LauncherEntry: Ubuntu's
// dock, KDE Plasma, Dash to Dock, Plank).
//
// Show sends the interface's Update signal on the session bus, naming the desktop entry
// brevimo.desktop, with "progress" (done / total, 0 to 1) and "progress-visible" (false once
// total is 0). Without a session bus nothing is sent and nothing fails; a desktop that does not
// listen shows nothing. The session bus is looked up at the first Show, and only where one is
// announced (DBUS_SESSION_BUS_ADDRESS, or $XDG_RUNTIME_DIR/bus), so that no bus is started for it.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <optional>

namespace brevimo {

class LauncherEntry {
 public:
  static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
  static constexpr const char* kAppUri = "application://brevimo.desktop";

  LauncherEntry() = default;
  // Signals on `bus` instead of the session bus (tests).
  explicit LauncherEntry(const QDBusConnection& bus) : bus_(bus) {}

  // `done` of `total` services have answered; total 0 hides the progress.
  void Show(int done, int total);

 private:
  std::optional<QDBusConnection> bus_;
  bool looked_ = false;
};

}  // namespace brevimo
