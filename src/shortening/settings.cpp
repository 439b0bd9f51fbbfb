// Settings: built-in values and the INI file over them.
//
// Boost.PropertyTree's INI reader checks the syntax (it reports the line of a malformed line,
// a repeated section or a repeated key). It keeps no line numbers for what it read, so a second
// pass over the same, now known to be well-formed, lines finds where each section and key
// stands, to name the line of an unknown one or of an unusable value.
#include "shortening/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace brevimo {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kWhiteSpace);
  return s.substr(first, last - first + 1);
}

// One key as the file writes it, with where it stands.
struct KeyLine {
  std::string section;  // empty: before any section
  std::string key;
  int line = 0;
};

struct SectionLine {
  std::string name;
  int line = 0;
};

// Where the sections and keys of well-formed INI text stand (the same reading rules as
// Boost.PropertyTree's reader: trimmed lines, ';' and '#' comments, "[name]", "key = value").
void LocateLines(const std::string& text, std::vector<SectionLine>& sections,
                 std::vector<KeyLine>& keys) {
  std::istringstream stream(text);
  std::string raw;
  std::string section;
  int lineNumber = 0;
  while (std::getline(stream, raw)) {
    ++lineNumber;
    const std::string_view line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const auto end = line.find(']');
      section = std::string(Trim(line.substr(1, end - 1)));
      sections.push_back({section, lineNumber});
    } else {
      const auto eq = line.find('=');
      keys.push_back({section, std::string(Trim(line.substr(0, eq))), lineNumber});
    }
  }
}

// The service number of a section named "serviceN" (1 to 12), or nothing.
std::optional<int> ServiceSection(std::string_view name) {
  constexpr std::string_view kPrefix = "service";
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view digits = name.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return std::nullopt;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > kServiceCount) return std::nullopt;
  return number;
}

// Printable ASCII without white space: what a host name, a domain or a query value needs.
bool IsPlainToken(std::string_view value) {
  if (value.empty()) return false;
  for (unsigned char c : value) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

bool IsHost(std::string_view value) {
  return IsPlainToken(value) && value.find_first_of("/?#@\\") == std::string_view::npos;
}

bool HasControlByte(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string At(const std::string& fileName, int line, const std::string& message) {
  return fileName + ":" + std::to_string(line) + ": " + message;
}

}  // namespace

Settings BuiltInSettings() {
  Settings settings;
  for (int n = 1; n <= kServiceCount; ++n) {
    settings.hosts[n - 1] = "127.0.0.1:" + std::to_string(kDefaultPortBase + n);
  }
  settings.requestedDomain = "short.example.com";
  settings.portalHost = "portal.example.org";
  settings.referralCode = "brevimo";
  settings.contactAddress = "brevimo@example.org";
  return settings;
}

std::filesystem::path DefaultSettingsPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      if (const passwd* entry = getpwuid(getuid()); entry != nullptr) home = entry->pw_dir;
    }
    base = std::filesystem::path(home != nullptr ? home : ".") / ".config";
  }
  return base / "brevimo" / "brevimo.ini";
}

SettingsLoad ParseSettings(const std::string& rawText, const std::string& fileName) {
  SettingsLoad load{BuiltInSettings(), {}};

  // A UTF-8 byte order mark, as some editors write it, is not part of the first line.
  std::string text = rawText;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

  boost::property_tree::ptree tree;
  try {
    std::istringstream stream(text);
    boost::property_tree::ini_parser::read_ini(stream, tree);
  } catch (const boost::property_tree::ini_parser_error& e) {
    load.error = At(fileName, static_cast<int>(e.line()), e.message());
    return load;
  }

  std::vector<SectionLine> sections;
  std::vector<KeyLine> keys;
  LocateLines(text, sections, keys);

  for (const SectionLine& section : sections) {
    if (!ServiceSection(section.name) && section.name != "support" && section.name != "about") {
      load.error = At(fileName, section.line, "unknown section [" + section.name + "]");
      return load;
    }
  }

  Settings settings = BuiltInSettings();
  for (const KeyLine& key : keys) {
    if (key.section.empty()) {
      load.error = At(fileName, key.line, "key '" + key.key + "' stands outside any section");
      return load;
    }
    const std::string value =
        tree.get_child(key.section)
            .get<std::string>(boost::property_tree::ptree::path_type(key.key, '\0'));
    const std::string where = "[" + key.section + "] " + key.key;

    if (const auto service = ServiceSection(key.section)) {
      if (key.key == "host") {
        if (!IsHost(value)) {
          load.error =
              At(fileName, key.line,
                 where + ": a host name (with an optional :port) is expected, not '" + value + "'");
          return load;
        }
        settings.hosts[*service - 1] = value;
        continue;
      }
      if (key.key == "requestedDomain" && *service == 2) {
        if (!IsPlainToken(value)) {
          load.error =
              At(fileName, key.line, where + ": a domain name is expected, not '" + value + "'");
          return load;
        }
        settings.requestedDomain = value;
        continue;
      }
    } else if (key.section == "support") {
      if (key.key == "portalHost") {
        if (!IsHost(value)) {
          load.error =
              At(fileName, key.line, where + ": a host name is expected, not '" + value + "'");
          return load;
        }
        settings.portalHost = value;
        continue;
      }
      if (key.key == "referralCode") {
        if (!IsPlainToken(value)) {
          load.error =
              At(fileName, key.line,
                 where + ": printable ASCII without spaces is expected, not '" + value + "'");
          return load;
        }
        settings.referralCode = value;
        continue;
      }
    } else if (key.section == "about") {
      if (key.key == "contactAddress") {
        if (HasControlByte(value)) {
          load.error = At(fileName, key.line, where + ": control characters are not allowed");
          return load;
        }
        settings.contactAddress = value;
        continue;
      }
    }
    load.error =
        At(fileName, key.line, "unknown key '" + key.key + "' in section [" + key.section + "]");
    return load;
  }

  load.settings = std::move(settings);
  return load;
}

SettingsLoad LoadSettings(const std::filesystem::path& path, bool mustExist) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (!exists && !ec && !mustExist) return {BuiltInSettings(), {}};
  if (!exists) return {BuiltInSettings(), path.string() + ": no such settings file"};

  std::ifstream file(path, std::ios::binary);
  if (!file || std::filesystem::is_directory(path, ec)) {
    return {BuiltInSettings(), path.string() + ": cannot read the settings file"};
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return {BuiltInSettings(), path.string() + ": cannot read the settings file"};
  return ParseSettings(content.str(), path.string());
}

}  // namespace brevimo
