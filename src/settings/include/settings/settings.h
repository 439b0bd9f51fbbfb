// Settings: the values that name outside hosts or people.
//
// Built-in values point the twelve services at the local demo services (service N at
// 127.0.0.1:18080+N); an optional INI file overrides any of them:
//   [service1] .. [service12]  host = ...      ([service2] also requestedDomain = ...)
//   [support]                  portalHost = ..., referralCode = ...
//   [about]                    contactAddress = ...
// Lines starting with ';' or '#' are comments. Every key is optional; a missing key keeps the
// built-in value. An unknown section or key, a key outside a section, a repeated section or
// key, a line that does not parse, or an unusable value is an error naming file and line; the
// first such line in the file is the one reported.
// Values are kept as the file writes them (UTF-8); requestedDomain and referralCode must be
// printable ASCII without white space. A host (the services' hosts, portalHost) is a host name
// (printable ASCII without white space and none of "/?#@\[]:") or an IPv6 address in brackets,
// either with an optional ":port" of 1 to 65535: "example.net:8080", "[::1]:18083".
// Text from the file or the system in a message shows control characters and bytes that are not
// UTF-8 as escapes (\t, \x01, \u009b), so a message is safe to print on a terminal.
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

// Where the settings file is looked for when none is named; an empty path when there is none.
// Linux: $XDG_CONFIG_HOME/brevimo/brevimo.ini when that variable holds an absolute path, else
// $HOME/.config/brevimo/brevimo.ini (none when HOME is unset or empty).
// Windows: %APPDATA%\Brevimo\brevimo.ini, else the same under the roaming application data
// folder the system names.
std::filesystem::path DefaultSettingsPath();

struct SettingsLoad {
  Settings settings;  // built-in values where the file says nothing, or on error
  std::string error;  // empty on success; otherwise "FILE:LINE: what is wrong", or
                      // "FILE: what is wrong" for the file as a whole
};

// Reads `path` over the built-in values. A missing file is no error when `mustExist` is false
// ("FILE: no such file" otherwise); a symbolic link to nothing is always one. Only a regular file
// (symbolic links followed) of at most 1 MiB is read: its type and size are checked before it is
// opened, so a FIFO or a device never blocks or floods the program ("FILE: not a regular file",
// "FILE: larger than 1 MiB"); at most 1 MiB + 1 bytes are read. Other failures carry the
// system's own text ("FILE: Permission denied"). On error the settings are the built-in values,
// untouched by the file.
SettingsLoad LoadSettings(const std::filesystem::path& path, bool mustExist);

// The same for INI text already in memory; `fileName` only names the source in errors.
SettingsLoad ParseSettings(const std::string& text, const std::string& fileName);

}  // namespace brevimo
