// Where the settings file lives on Linux: the XDG base directory for configuration.
#include <cstdlib>
#include <filesystem>

#include "settings/settings.h"

namespace brevimo {

std::filesystem::path DefaultSettingsPath() {
  const std::filesystem::path file = std::filesystem::path("brevimo") / "brevimo.ini";
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] != '\0' && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / file;
  }
  // Without a home there is no default file; the working directory is no stand-in for one.
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return {};
  return std::filesystem::path(home) / ".config" / file;
}

}  // namespace brevimo
