#include "ui/launcher_entry.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>
#include <QtGlobal>

namespace brevimo {
namespace {

// Whether the environment names a session bus; without one libdbus may try to start a bus of
// its own, which a progress display is not worth.
bool SessionBusAnnounced() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

}  // namespace

void LauncherEntry::Show(int done, int total) {
  if (!bus_ && !looked_) {
    looked_ = true;
    if (SessionBusAnnounced()) bus_ = QDBusConnection::sessionBus();
  }
  if (!bus_ || !bus_->isConnected()) return;
  QDBusMessage update =
      QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/brevimo"),
                                 QString::fromLatin1(kInterface), QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"),
                    total > 0 ? static_cast<double>(done) / total : 0.0);
  properties.insert(QStringLiteral("progress-visible"), total > 0);
  update << QString::fromLatin1(kAppUri) << properties;
  bus_->send(update);
}

}  // namespace brevimo
