// Where the settings files live on Linux: the user's in the XDG base directory for configuration,
// the installed one under the install prefix of the running program; and whether a file that
// holds secrets can be read by others. The history in the XDG base directory for state.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "settings/settings.h"
#include "text/utf8.h"

namespace brevimo {

namespace {

// `file` in the XDG base directory named by `variable`, else under `fallback` in the home.
std::filesystem::path InBaseDirectory(const char* variable, const std::filesystem::path& fallback,
                                      const std::filesystem::path& file) {
  // A relative path in the variable is invalid and ignored, as the base directory rules say.
  const char* xdg = std::getenv(variable);
  if (xdg != nullptr && xdg[0] != '\0' && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / file;
  }
  // Without a home there is no default file; the working directory is no stand-in for one.
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return {};
  return std::filesystem::path(home) / fallback / file;
}

}  // namespace

std::filesystem::path DefaultSettingsPath() {
  return InBaseDirectory("XDG_CONFIG_HOME", ".config",
                         std::filesystem::path("brevimo") / "brevimo.ini");
}

std::filesystem::path DefaultHistoryPath() {
  return InBaseDirectory("XDG_STATE_HOME", std::filesystem::path(".local") / "state",
                         std::filesystem::path("brevimo") / "history.jsonl");
}

std::filesystem::path InstalledSettingsPath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return {};
  // From the folder the programs are installed in to the installed settings file; set by the
  // build from the install directories.
  return (program.parent_path() / BREVIMO_INSTALLED_SETTINGS).lexically_normal();
}

std::optional<std::string> SecretsExposedWarning(const std::filesystem::path& path,
                                                 const Settings& settings) {
  if (!settings.holdsSecrets || path.empty()) return std::nullopt;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  if ((status.st_mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
  const std::string file =
      utf8::EscapeControls(path.native(), {.namedLineControls = true, .illFormedBytes = true});
  return file + " can be read by others and holds [secrets]: chmod 600 " + file;
}

}  // namespace brevimo
