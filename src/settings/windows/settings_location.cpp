// Where the settings files live on Windows: the user's in the roaming application data folder,
// the installed one beside the program; the history in the local application data folder. Paths are
// read as UTF-16, so a user name or folder outside the ANSI code page still gives a usable path.
#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/settings.h"

namespace brevimo {
namespace {

// The variable's folder when it holds an absolute path, else the known folder itself; empty
// when neither.
std::filesystem::path AppDataFolder(const wchar_t* variable, REFKNOWNFOLDERID id) {
  if (const wchar_t* value = _wgetenv(variable); value != nullptr && value[0] != L'\0') {
    std::filesystem::path folder(value);
    if (folder.is_absolute()) return folder;
  }
  PWSTR known = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &known))) folder = known;
  CoTaskMemFree(known);  // also when the call failed, as its contract asks
  return folder;
}

}  // namespace

std::filesystem::path DefaultSettingsPath() {
  const std::filesystem::path folder = AppDataFolder(L"APPDATA", FOLDERID_RoamingAppData);
  if (folder.empty()) return {};
  return folder / L"Brevimo" / L"brevimo.ini";
}

std::filesystem::path DefaultHistoryPath() {
  const std::filesystem::path folder = AppDataFolder(L"LOCALAPPDATA", FOLDERID_LocalAppData);
  if (folder.empty()) return {};
  return folder / L"Brevimo" / L"history.jsonl";
}

std::filesystem::path InstalledSettingsPath() {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) return {};
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);  // cut short: try again with room to spare
  }
  return std::filesystem::path(program).parent_path() / L"public.ini";
}

// Windows keeps a user's files in a folder of their own; the file's mode says nothing there.
std::optional<std::string> SecretsExposedWarning(const std::filesystem::path&, const Settings&) {
  return std::nullopt;
}

}  // namespace brevimo
