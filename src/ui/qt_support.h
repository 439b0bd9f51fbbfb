// Small pieces the Qt windows share: texts from the model (UTF-8) and where a save dialog starts.
#pragma once

#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <string_view>

namespace brevimo {

inline QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The folder a save dialog starts in: `remembered` (the last folder saved to in this process)
// while it exists, else the user's `location`, else the home folder; kept in `remembered`.
inline QString& SaveStartFolder(QString& remembered, QStandardPaths::StandardLocation location) {
  if (remembered.isEmpty() || !QDir(remembered).exists()) {
    remembered = QStandardPaths::writableLocation(location);
    if (remembered.isEmpty() || !QDir(remembered).exists()) remembered = QDir::homePath();
  }
  return remembered;
}

}  // namespace brevimo
