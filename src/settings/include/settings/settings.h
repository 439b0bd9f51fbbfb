// Settings: the values that name outside hosts or people.
//
// Built-in values point the twelve services at the local demo services (service N at
// 127.0.0.1:18080+N); an optional INI file overrides any of them:
//   [service1] .. [service12]  host = ...      ([service2] also requestedDomain = ...)
//   [support]                  portalHost = ..., referralCode = ...
//   [about]                    contactAddress = ...
//   [service.NAME]             a service of the user's own (see below)
//   [services]                 ask = NAME ...: the services a run asks, in this order
//   [tls]                      caFile = PATH: a PEM file of CA certificates that the web request
//                              trusts besides the system's
//   [net]                      proxy = http://HOST:PORT: the proxy every request goes through
//                              (HOST as for the services' hosts); empty or absent: the system's
//                              proxy settings
//   [secrets]                  NAME = value: the keys {secret:NAME} puts into a definition's
//                              requests (NAME of letters, digits, '-' and '_'; the value not
//                              empty, without control characters)
// Lines starting with ';' or '#' are comments. Every key is optional; a missing key keeps the
// built-in value. An unknown section or key, a key outside a section, a repeated section or
// key, a line that does not parse, or an unusable value is an error naming file and line; the
// first such line in the file is the one reported.
// Values are kept as the file writes them (UTF-8); requestedDomain and referralCode must be
// printable ASCII without white space. A host (the services' hosts, portalHost) is a host name
// (printable ASCII without white space and none of "/?#@\[]:") or an IPv6 address in brackets,
// either with an optional ":port" of 1 to 65535: "example.net:8080", "[::1]:18083".
//
// A service of the user's own: NAME of letters, digits, '-' and '_' (not 1 to 12, the names of
// the built-in services); keys (see service_definition.h for the templates):
//   method = GET | POST | PUT (default GET)   url = http(s) template (required)
//   body = template (POST and PUT only)   accept = the Accept header's value
//   contentType = the body's type (POST and PUT only; default application/x-www-form-urlencoded);
//   with a JSON type the body must be JSON once filled (CheckJsonBody), a fault at its line
//   header = Name: value (repeatable; sent in order after the default headers, replacing a
//   default of the same name; CheckHeader)
//   pattern = REGEX | left = TEXT with right = TEXT | json = POINTER (at most one way; none: the
//   whole answer is the link)             prefix = text put before the link
//   ratelimit = an HTTP status (three digits) or text in the answer that means "asked too often"
//   (rate_limit.h; 429 always does)
//   maxConnections = 1 to 64: at most this many requests to it at once in the whole process
//   (default: the process's 4)            minInterval = 0 to 3600000: the least time in
//   milliseconds between two of its requests in the whole process (default 0)
//   ratelimitPause = 1 to 86400: how many seconds a rate-limited answer that names no wait
//   pauses it (default 60)
// A value is the rest of its line after '=', trimmed, without quoting; no control characters.
// `ask` defaults to the twelve built-in services; a name it holds that no section defines is
// an error naming the line of `ask`, found at the end of the file.
// Secrets: a {secret:NAME} that [secrets] does not set, or an {env:NAME} whose variable is unset
// or empty, is an error naming the service, the NAME and the line that uses it, found at the end
// of the file, for the services `ask` names only: a definition that is not asked may wait for
// its key. The variables are read then, once (Settings::environment). No message ever holds a
// secret's value: a fault on a [secrets] line names the line and at most the NAME.
// caFile: a relative PATH is taken from the settings file's folder. The file is read when the
// settings are (the same checks and 1 MiB limit as the settings file itself); one that is
// missing or unreadable, or that holds no PEM certificate block (text/pem.h) or a malformed one,
// is an error naming the line of caFile.
// Text from the file or the system in a message shows control characters and bytes that are not
// UTF-8 as escapes (\t, \x01, \u009b), so a message is safe to print on a terminal; it quotes at
// most 200 bytes of any one value, name or path, with "..." after a cut.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/service_definition.h"

namespace brevimo {

inline constexpr int kServiceCount = 12;
inline constexpr int kDefaultPortBase = 18080;
// [history] maxEntries: its default and its largest value.
inline constexpr std::size_t kDefaultHistoryEntries = 100000;
inline constexpr long long kMostHistoryEntries = 10000000;

struct Settings {
  std::array<std::string, kServiceCount> hosts;  // hosts[0] is Service 1's host
  std::string requestedDomain;                   // Service 2
  std::string portalHost;
  std::string referralCode;
  std::string contactAddress;
  std::vector<ServiceDefinition> services;  // the user's own, in the file's order
  std::vector<std::string> ask;             // the names of the services a run asks, in order
  std::string tlsCaFile;                    // [tls] caFile as found (UTF-8); empty when none is set
  std::string tlsCaPem;     // its text, read with the settings: the CA certificates to trust
  std::string proxy;        // [net] proxy, "http://HOST:PORT"; empty: the system's proxy settings
  bool checkLinks = true;   // [run] check: each link is checked before it is shown
  bool historyKeep = true;  // [history] keep: each run is recorded in the history file
  std::size_t historyMaxEntries = kDefaultHistoryEntries;  // [history] maxEntries
  // [secrets]: NAME to value; and the environment variables the asked services name, as read
  // when the settings were. Never shown.
  std::map<std::string, std::string, std::less<>> secrets;
  std::map<std::string, std::string, std::less<>> environment;
  bool holdsSecrets = false;  // the file has a [secrets] section
};

// 1 to 12 for the names of the built-in services ("1" to "12"), else nothing.
std::optional<int> BuiltInServiceNumber(std::string_view name);

Settings BuiltInSettings();

// Where the settings file is looked for when none is named; an empty path when there is none.
// Linux: $XDG_CONFIG_HOME/brevimo/brevimo.ini when that variable holds an absolute path, else
// $HOME/.config/brevimo/brevimo.ini (none when HOME is unset or empty).
// Windows: %APPDATA%\Brevimo\brevimo.ini, else the same under the roaming application data
// folder the system names.
std::filesystem::path DefaultSettingsPath();

// Where the history of runs is kept; an empty path when there is nowhere.
// Linux: $XDG_STATE_HOME/brevimo/history.jsonl when that variable holds an absolute path, else
// $HOME/.local/state/brevimo/history.jsonl (none when HOME is unset or empty).
// Windows: %LOCALAPPDATA%\Brevimo\history.jsonl, else the same under the local application data
// folder the system names.
std::filesystem::path DefaultHistoryPath();

// The public services file installed with the program, which serves when the user has no
// settings file of their own. Linux: share/brevimo/public.ini under the install prefix, found
// from the running program's own path (PREFIX/bin/../share/brevimo/public.ini); Windows:
// public.ini beside the program. Empty when the program's own path cannot be told. The file need
// not exist: a build tree has none.
std::filesystem::path InstalledSettingsPath();

// Where the settings in force come from.
struct SettingsSource {
  enum class Kind { kNamed, kUser, kInstalled, kBuiltIn };
  Kind kind = Kind::kBuiltIn;
  std::filesystem::path path;  // empty for kBuiltIn
};

// First found wins: the file the user named (`named`, not empty: it must exist), the user's
// settings file (`user`), the public services file installed with the program (`installed`),
// else the built-in values. A path names something found when anything is there, a symbolic
// link to nothing included, so that a broken file is reported rather than passed over.
SettingsSource FindSettingsSource(const std::filesystem::path& named,
                                  const std::filesystem::path& user,
                                  const std::filesystem::path& installed);

// The settings (built-in values where the file says nothing), or what is wrong with the file:
// "FILE:LINE: what is wrong", or "FILE: what is wrong" for the file as a whole.
using SettingsLoad = std::expected<Settings, std::string>;

// Reads `path` over the built-in values. A missing file is no error when `mustExist` is false
// ("FILE: no such file" otherwise); a symbolic link to nothing is always one. Only a regular file
// (symbolic links followed) of at most 1 MiB is read: its type and size are checked before it is
// opened, so a FIFO or a device never blocks or floods the program ("FILE: not a regular file",
// "FILE: larger than 1 MiB"); at most 1 MiB + 1 bytes are read. Other failures carry the
// system's own text ("FILE: Permission denied").
SettingsLoad LoadSettings(const std::filesystem::path& path, bool mustExist);

// The warning that `path`, a settings file holding [secrets], can be read by others than its
// owner, for the program to print after its name: "FILE can be read by others and holds
// [secrets]: chmod 600 FILE" (FILE escaped as in messages). Linux only
// (the file's group or others may read it); nothing on Windows, nor when `settings` holds no
// [secrets] or the file's permissions cannot be read.
std::optional<std::string> SecretsExposedWarning(const std::filesystem::path& path,
                                                 const Settings& settings);

// The settings from `source`: its file read as LoadSettings does (a named file must exist), or
// the built-in values.
SettingsLoad LoadSettings(const SettingsSource& source);

// The same for INI text already in memory; `fileName` names the source in errors, and its folder
// is where a relative caFile is looked for.
SettingsLoad ParseSettings(const std::string& text, const std::string& fileName);

}  // namespace brevimo
