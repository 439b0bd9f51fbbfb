// Settings: the values that name outside hosts or people.
//
// Built-in values point the twelve services at the local demo services (service N at
// 127.0.0.1:18080+N); an optional INI file overrides any of them:
//   [service1] .. [service12]  host = ...      ([service2] also requestedDomain = ...)
//   [support]                  portalHost = ..., referralCode = ...
//   [about]                    contactAddress = ...
// Lines starting with ';' or '#' are comments. Every key is optional; a missing key keeps the
// built-in value. An unknown section or key, a key outside a section, a repeated section or
// key, a line that does not parse, or an unusable value is an error naming file and line.
// Values are kept as the file writes them (UTF-8); the host names, requestedDomain, portalHost
// and referralCode must be printable ASCII without white space.
#pragma once

#include <array>
#include <filesystem>
#include <string>

namespace brevimo {

inline constexpr int kServiceCount = 12;
inline constexpr int kDefaultPortBase = 18080;

struct Settings {
  std::array<std::string, kServiceCount> hosts;  // hosts[0] is Service 1's host
  std::string requestedDomain;                   // Service 2
  std::string portalHost;
  std::string referralCode;
  std::string contactAddress;
};

Settings BuiltInSettings();

// $XDG_CONFIG_HOME/brevimo/brevimo.ini, else ~/.config/brevimo/brevimo.ini.
std::filesystem::path DefaultSettingsPath();

struct SettingsLoad {
  Settings settings;  // built-in values where the file says nothing, or on error
  std::string error;  // empty on success; otherwise "FILE:LINE: what is wrong"
};

// Reads `path` over the built-in values. A missing file is no error when `mustExist` is false.
// On error the settings are the built-in values, untouched by the file.
SettingsLoad LoadSettings(const std::filesystem::path& path, bool mustExist);

// The same for INI text already in memory; `fileName` only names the source in errors.
SettingsLoad ParseSettings(const std::string& text, const std::string& fileName);

}  // namespace brevimo
