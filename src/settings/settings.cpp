// Settings: built-in values and the INI file over them.
//
// The file is read in one pass, line by line, so the first fault in the file is the one
// reported. The reading rules are those of the usual INI files: trimmed lines, ';' and '#'
// comments, "[name]" starts a section, "key = value" sets a key. The file is looked at before it
// is opened (a FIFO would block the open, a device could be endless) and read with a size limit.
#include "settings/settings.h"

#include <algorithm>
#include <boost/url/ipv6_address.hpp>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "text/bytes.h"
#include "text/pem.h"
#include "text/utf8.h"

namespace brevimo {
namespace {

constexpr std::uintmax_t kMaxFileSize = 1024 * 1024;
constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";

// A check of a value or a step: nothing, or what is wrong, for a message.
using Checked = std::expected<void, std::string>;

std::string_view Trim(std::string_view s) { return TrimBytes(s, kWhiteSpace); }

// Text from the file or the system, fit for a message on a terminal: control characters (C0,
// DEL, and C1 written in UTF-8) and bytes that are not UTF-8 are shown as escapes.
std::string PrintablePath(std::string_view text) {
  return utf8::EscapeControls(text, {.namedLineControls = true, .illFormedBytes = true});
}

// A value from the file echoed in a message, the same way, and cut after its first 200 bytes
// (at a character's start, "..." after it): a message names a value, it does not repeat it.
std::string Printable(std::string_view text) {
  constexpr std::size_t kMostEchoed = 200;
  if (text.size() <= kMostEchoed) return PrintablePath(text);
  std::size_t cut = kMostEchoed;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return PrintablePath(text.substr(0, cut)) + "...";
}

// The service number of a section named "serviceN" (1 to 12), or nothing.
std::optional<int> ServiceSection(std::string_view name) {
  constexpr std::string_view kPrefix = "service";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  return BuiltInServiceNumber(name.substr(kPrefix.size()));
}

// The NAME of a section named "service.NAME", or nothing.
std::optional<std::string_view> DefinitionSection(std::string_view name) {
  constexpr std::string_view kPrefix = "service.";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  return name.substr(kPrefix.size());
}

bool IsKnownSection(std::string_view name) {
  return ServiceSection(name) || DefinitionSection(name) || name == "services" ||
         name == "support" || name == "about" || name == "tls" || name == "net" || name == "run" ||
         name == "history" || name == "secrets";
}

// Printable ASCII without white space: what a host name, a domain or a query value needs.
bool IsPlainToken(std::string_view value) {
  if (value.empty()) return false;
  for (unsigned char c : value) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// Reads a whole number in [least, most], written in decimal digits, into `target` (an int or a
// duration); `unit`, when not empty, names what it counts in the message.
template <typename Target>
Checked ReadWholeNumber(std::string_view value, long long least, long long most,
                        std::string_view unit, Target& target) {
  long long number = 0;
  const char* end = value.data() + value.size();
  const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), IsAsciiDigit);
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (!digits || error != std::errc{} || stop != end || number < least || number > most) {
    return std::unexpected("a whole number from " + std::to_string(least) + " to " +
                           std::to_string(most) + " is expected, not '" + Printable(value) + "'" +
                           (unit.empty() ? "" : " (" + std::string(unit) + ")"));
  }
  target = Target(number);
  return {};
}

bool IsHostName(std::string_view value) {
  return IsPlainToken(value) && value.find_first_of("/?#@\\[]:") == std::string_view::npos;
}

// Digits only, 1 to 65535.
bool IsPort(std::string_view text) {
  if (text.empty()) return false;
  long value = 0;
  for (char c : text) {
    if (!IsAsciiDigit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  return value >= 1;
}

// An IPv6 address in text form, as RFC 3986 writes it between brackets: eight groups, or fewer
// with one "::" standing for the rest, the last two of which may be written as dotted IPv4. No
// zone id.
bool IsIpv6(std::string_view text) { return boost::urls::parse_ipv6_address(text).has_value(); }

// Checks a host value: "name", "name:port", "[IPv6]" or "[IPv6]:port".
Checked CheckHost(std::string_view value) {
  const std::string name = "a host name with an optional :port, or an [IPv6 address], is expected";
  const std::string port = "a port from 1 to 65535 is expected after ':'";
  const std::string ipv6 = "a valid IPv6 address in brackets, as in [::1]:18083, is expected";
  std::string_view rest;
  if (value.starts_with('[')) {
    const auto close = value.find(']');
    if (close == std::string_view::npos || !IsIpv6(value.substr(1, close - 1)))
      return std::unexpected(ipv6);
    rest = value.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return std::unexpected(name);
  } else {
    const auto colon = value.find(':');
    // Two colons: an IPv6 address without its brackets, or nothing usable.
    if (colon != std::string_view::npos && value.find(':', colon + 1) != std::string_view::npos) {
      return std::unexpected(ipv6);
    }
    if (!IsHostName(value.substr(0, colon))) return std::unexpected(name);
    if (colon != std::string_view::npos) rest = value.substr(colon);
  }
  if (!rest.empty() && !IsPort(rest.substr(1))) return std::unexpected(port);
  return {};
}

// A path as UTF-8 bytes (on POSIX, the bytes as they are), for messages.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The system's own words for an error, without a closing full stop.
std::string SystemText(const std::error_code& error) {
  std::string text = error.message();
  while (!text.empty() &&
         (kWhiteSpace.find(text.back()) != std::string_view::npos || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

// Reads at most `limit` bytes of the file into `text`.
Checked ReadAtMost(const std::filesystem::path& path, std::size_t limit, std::string& text) {
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // The stream keeps no error code; the C library's errno still holds the open's own.
    const int error = errno;
    if (error == 0) return std::unexpected("cannot be opened");
    return std::unexpected(SystemText(std::error_code(error, std::generic_category())));
  }
  text.resize(limit);
  file.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (file.bad()) return std::unexpected("cannot be read");
  return {};
}

// Checks that `path` can be read as a settings file (or the CA file it names) before it is
// opened: a regular file within the size limit. `missing` is set when there is no such file.
Checked CheckFile(const std::filesystem::path& path, bool& missing) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    std::error_code linkError;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, linkError))) {
      return std::unexpected("no such file (a symbolic link to nothing)");
    }
    missing = true;
    return std::unexpected("no such file");
  }
  if (error) return std::unexpected(SystemText(error));
  if (!std::filesystem::is_regular_file(status)) return std::unexpected("not a regular file");
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(SystemText(error));
  if (size > kMaxFileSize) return std::unexpected("larger than 1 MiB");
  return {};
}

// A path from UTF-8 text (on Windows, std::string would be taken in the ANSI code page); empty
// for text that is not UTF-8.
std::filesystem::path Utf8Path(std::string_view text) {
  if (!utf8::IsValid(text)) return {};
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Reads a whole file of at most 1 MiB, with the checks of CheckFile.
Checked ReadSmallFile(const std::filesystem::path& path, std::string& text, bool& missing) {
  if (Checked file = CheckFile(path, missing); !file) return file;
  // One byte over the limit tells a file that grew since it was looked at.
  if (Checked read = ReadAtMost(path, kMaxFileSize + 1, text); !read) return read;
  if (text.size() > kMaxFileSize) return std::unexpected("larger than 1 MiB");
  return {};
}

struct Fault {
  int line = 0;
  std::string message;
};

// One [service.NAME] section while it is read: the definition and the lines of the keys that
// are checked together at its end.
struct PendingDefinition {
  ServiceDefinition definition;
  std::string section;  // as messages name it
  int sectionLine = 0;
  int urlLine = 0, bodyLine = 0, leftLine = 0, rightLine = 0, contentTypeLine = 0;
  std::string way;  // the key that chose how the link is found: "pattern", "left", "json"
};

// A {secret:NAME} or {env:NAME} of a definition, with the key and line that hold it: checked at
// the end of the file, for the services asked.
struct SecretUse {
  TemplatePiece piece;
  std::string where;  // "[service.NAME] header" as messages name it
  int line = 0;
};

// Reads the lines of one file in order; each call fails with what is wrong with its line.
class SettingsReader {
 public:
  // `folder`: where a relative caFile is looked for.
  explicit SettingsReader(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::expected<void, Fault> Line(std::string_view line, int number) {
    if (line.empty() || line[0] == ';' || line[0] == '#') return {};
    if (line[0] == '[') {
      if (auto finished = FinishDefinition(); !finished) return finished;
    }
    Checked check = line[0] == '['          ? Section(line, number)
                    : section_ == "secrets" ? Secret(line)
                                            : Key(line, number);
    if (check) return {};
    return std::unexpected(Fault{number, std::move(check.error())});
  }

  // The checks that wait for the end of the file: the last section's and those of `ask`.
  std::expected<void, Fault> Finish() {
    if (auto finished = FinishDefinition(); !finished) return finished;
    for (const std::string& name : settings_.ask) {
      if (BuiltInServiceNumber(name)) continue;
      const auto& defined = settings_.services;
      if (std::none_of(defined.begin(), defined.end(),
                       [&](const ServiceDefinition& d) { return d.name == name; })) {
        return std::unexpected(
            Fault{askLine_, "[services] ask: no service is named '" + Printable(name) +
                                "' (define it in a section [service." + Printable(name) + "])"});
      }
    }
    for (const std::string& name : settings_.ask) {
      const auto uses = secretUses_.find(name);
      if (uses == secretUses_.end()) continue;
      for (const SecretUse& use : uses->second) {
        if (auto found = Resolve(use); !found) return std::unexpected(std::move(found.error()));
      }
    }
    return {};
  }

  const Settings& settings() const { return settings_; }

 private:
  // The value of one secret or variable an asked service uses, kept in the settings; a fault at
  // the line that uses it when there is none.
  std::expected<void, Fault> Resolve(const SecretUse& use) {
    const std::string& name = use.piece.text;
    if (use.piece.kind == TemplatePiece::Kind::Secret) {
      if (settings_.secrets.contains(name)) return {};
      return std::unexpected(Fault{use.line, use.where + ": secret " + name +
                                                 " is not set (give it in [secrets]: " + name +
                                                 " = ...)"});
    }
    if (settings_.environment.contains(name)) return {};
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || value[0] == '\0') {
      return std::unexpected(
          Fault{use.line, use.where + ": environment variable " + name + " is not set"});
    }
    settings_.environment.emplace(name, value);
    return {};
  }

  // NAME = value in [secrets]. The value never shows in a message: the line number and the
  // NAME say where the fault is.
  Checked Secret(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
      return std::unexpected("[secrets]: NAME = value is expected ('=' not found)");
    const std::string name(Trim(line.substr(0, eq)));
    if (!IsServiceName(name)) {
      return std::unexpected("[secrets]: a secret's NAME holds only letters, digits, '-' and '_'");
    }
    const std::string_view value = Trim(line.substr(eq + 1));
    if (value.empty()) return std::unexpected("[secrets] " + name + ": a value is expected");
    if (HasControlByte(value)) {
      return std::unexpected("[secrets] " + name + ": control characters are not allowed");
    }
    if (!settings_.secrets.emplace(name, value).second)
      return std::unexpected("[secrets] " + name + " given twice");
    return {};
  }

  Checked Section(std::string_view line, int number) {
    const auto end = line.find(']');
    if (end == std::string_view::npos) return std::unexpected("unmatched '['");
    // Comments stand on lines of their own: anything after the ']' is a mistake, not a note.
    if (end + 1 != line.size()) {
      return std::unexpected("text after ']': '" + Printable(line.substr(end + 1)) + "'");
    }
    section_ = std::string(Trim(line.substr(1, end - 1)));
    keys_.clear();
    if (!IsKnownSection(section_))
      return std::unexpected("unknown section [" + Printable(section_) + "]");
    if (!sections_.insert(section_).second) {
      return std::unexpected("section [" + Printable(section_) + "] given twice");
    }
    if (const auto name = DefinitionSection(section_)) return StartDefinition(*name, number);
    if (section_ == "secrets") settings_.holdsSecrets = true;
    return {};
  }

  Checked StartDefinition(std::string_view name, int number) {
    if (!IsServiceName(name)) {
      return std::unexpected("[" + Printable(section_) +
                             "]: a service name holds only letters, digits, '-' and '_'");
    }
    if (const auto builtIn = BuiltInServiceNumber(name)) {
      return std::unexpected("[" + section_ + "]: " + section_.substr(8) +
                             " names a built-in service; its host is set in [service" +
                             std::to_string(*builtIn) + "]");
    }
    pending_ = PendingDefinition{};
    pending_->definition.name = std::string(name);
    pending_->section = Printable(section_);  // for messages: a long name is cut
    pending_->sectionLine = number;
    return {};
  }

  // The checks of a [service.NAME] section that need all of its keys.
  std::expected<void, Fault> FinishDefinition() {
    if (!pending_) return {};
    PendingDefinition pending = std::move(*pending_);
    pending_.reset();
    ServiceDefinition& d = pending.definition;
    const std::string where = "[" + pending.section + "]";
    if (pending.urlLine == 0)
      return std::unexpected(Fault{pending.sectionLine, where + ": url is missing"});
    if (pending.bodyLine != 0 && d.method == HttpMethod::Get) {
      return std::unexpected(
          Fault{pending.bodyLine, where + " body: a body is sent with method = POST or PUT only"});
    }
    if (pending.contentTypeLine != 0 && d.method == HttpMethod::Get) {
      return std::unexpected(Fault{pending.contentTypeLine,
                                   where + " contentType: it goes with method = POST or PUT only"});
    }
    if (pending.bodyLine != 0) {
      const bool json = IsJsonContentType(d.contentType);
      const TemplateSyntax syntax = json ? TemplateSyntax::kJson : TemplateSyntax::kPlain;
      Checked body = CheckBody(d.body, syntax);
      if (body && json) body = CheckJsonBody(d.body);
      if (!body) {
        return std::unexpected(
            Fault{pending.bodyLine, where + " body: " + PrintablePath(body.error())});
      }
      NoteSecrets(d.name, pending.section, d.body, "body", pending.bodyLine, syntax);
    }
    if ((pending.leftLine == 0) != (pending.rightLine == 0)) {
      return std::unexpected(pending.leftLine != 0
                                 ? Fault{pending.leftLine, where + " left: right is missing"}
                                 : Fault{pending.rightLine, where + " right: left is missing"});
    }
    settings_.services.push_back(std::move(d));
    return {};
  }

  Checked Key(std::string_view line, int number) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::unexpected("'=' character not found in line");
    if (eq == 0) return std::unexpected("key expected");
    const std::string key(Trim(line.substr(0, eq)));
    if (section_.empty())
      return std::unexpected("key '" + Printable(key) + "' stands outside any section");
    // A header may be given as often as there are headers to send.
    if (!keys_.insert(key).second && !(pending_ && key == "header")) {
      return std::unexpected("key " + Printable(key) + " given twice in [" + Printable(section_) +
                             "]");
    }
    const std::string_view value = Trim(line.substr(eq + 1));
    if (pending_) return DefinitionKey(key, value, number);
    if (section_ == "services") return Ask(key, value, number);
    if (section_ == "tls") return Tls(key, value);
    if (section_ == "net") return Net(key, value);
    if (section_ == "run") return Run(key, value);
    if (section_ == "history") return History(key, value);
    return Assign(key, value);
  }

  // [services] ask = NAME ...: every name a service name, none twice, at least one.
  Checked Ask(const std::string& key, std::string_view value, int number) {
    if (key != "ask")
      return std::unexpected("unknown key '" + Printable(key) + "' in section [services]");
    std::vector<std::string> names;
    for (std::string_view rest = value; !(rest = Trim(rest)).empty();) {
      const std::string_view name = rest.substr(0, rest.find_first_of(kWhiteSpace));
      rest.remove_prefix(name.size());
      if (!IsServiceName(name)) {
        return std::unexpected("[services] ask: '" + Printable(name) +
                               "' is no service name (letters, digits, '-' and '_')");
      }
      if (std::find(names.begin(), names.end(), name) != names.end()) {
        return std::unexpected("[services] ask: " + Printable(name) + " is named twice");
      }
      names.emplace_back(name);
    }
    if (names.empty())
      return std::unexpected("[services] ask: at least one service name is expected");
    settings_.ask = std::move(names);
    askLine_ = number;
    return {};
  }

  // [tls] caFile = PATH: the file is read here, so that its faults are the line's.
  Checked Tls(const std::string& key, std::string_view value) {
    if (key != "caFile")
      return std::unexpected("unknown key '" + Printable(key) + "' in section [tls]");
    if (value.empty()) return std::unexpected("[tls] caFile: a file name is expected");
    if (HasControlByte(value))
      return std::unexpected("[tls] caFile: control characters are not allowed");
    if (!utf8::IsValid(value))
      return std::unexpected("[tls] caFile: a file name in UTF-8 is expected");
    const std::filesystem::path path = folder_ / Utf8Path(value);
    const std::string where = "[tls] caFile: " + Printable(PathText(path)) + ": ";
    std::string text;
    bool missing = false;
    if (Checked read = ReadSmallFile(path, text, missing); !read) {
      return std::unexpected(where + read.error());
    }
    const PemCertificates found = FindPemCertificates(text);
    if (found.malformed) return std::unexpected(where + "a certificate in it is not valid PEM");
    if (found.blocks.empty()) return std::unexpected(where + "holds no PEM certificate");
    settings_.tlsCaFile = PathText(path);
    settings_.tlsCaPem = std::move(text);
    return {};
  }

  // [run] check = yes | no: whether each link is checked before it is shown.
  Checked Run(const std::string& key, std::string_view value) {
    if (key != "check")
      return std::unexpected("unknown key '" + Printable(key) + "' in section [run]");
    if (value == "yes" || value == "no") {
      settings_.checkLinks = value == "yes";
      return {};
    }
    return std::unexpected("[run] check: yes or no is expected, not '" + Printable(value) + "'");
  }

  // [history] keep = yes | no: whether runs are recorded; maxEntries = N: how many are kept.
  Checked History(const std::string& key, std::string_view value) {
    if (key == "keep") {
      if (value == "yes" || value == "no") {
        settings_.historyKeep = value == "yes";
        return {};
      }
      return std::unexpected("[history] keep: yes or no is expected, not '" + Printable(value) +
                             "'");
    }
    if (key == "maxEntries") {
      Checked read =
          ReadWholeNumber(value, 1, kMostHistoryEntries, "", settings_.historyMaxEntries);
      if (!read) return std::unexpected("[history] maxEntries: " + read.error());
      return {};
    }
    return std::unexpected("unknown key '" + Printable(key) + "' in section [history]");
  }

  // [net] proxy = http://HOST:PORT[/], or nothing: the system's proxy settings.
  Checked Net(const std::string& key, std::string_view value) {
    if (key != "proxy")
      return std::unexpected("unknown key '" + Printable(key) + "' in section [net]");
    if (value.empty()) return {};
    const std::string expected =
        "[net] proxy: http://HOST:PORT is expected, not '" + Printable(value) + "'";
    if (!StartsWithIgnoringCase(value, "http://")) return std::unexpected(expected);
    std::string_view host = value.substr(7);
    if (host.ends_with('/')) host.remove_suffix(1);
    const std::size_t colon = host.rfind(':');
    const std::size_t bracket = host.rfind(']');
    const bool hasPort =
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    if (!CheckHost(host) || !hasPort) return std::unexpected(expected);
    settings_.proxy = "http://" + std::string(host);
    return {};
  }

  // One key of a [service.NAME] section.
  Checked DefinitionKey(const std::string& key, std::string_view value, int number) {
    PendingDefinition& p = *pending_;
    ServiceDefinition& d = p.definition;
    const std::string where = "[" + p.section + "] " + Printable(key) + ": ";
    if (HasControlByte(value)) return std::unexpected(where + "control characters are not allowed");
    const bool mayBeEmpty = key == "body" || key == "prefix";
    if (value.empty() && !mayBeEmpty) return std::unexpected(where + "a value is expected");
    Checked check;
    if (key == "method") {
      if (value == "GET") {
        d.method = HttpMethod::Get;
      } else if (value == "POST") {
        d.method = HttpMethod::Post;
      } else if (value == "PUT") {
        d.method = HttpMethod::Put;
      } else {
        check = std::unexpected("GET, POST or PUT is expected, not '" + Printable(value) + "'");
      }
    } else if (key == "url") {
      check = CheckUrl(value);
      d.url = value;
      p.urlLine = number;
      if (check) NoteSecrets(d.name, p.section, value, key, number);
    } else if (key == "body") {
      // Checked with the section: how it is read depends on its contentType.
      d.body = value;
      p.bodyLine = number;
    } else if (key == "header") {
      check = CheckHeader(value);
      d.headers.emplace_back(value);
      if (check) NoteSecrets(d.name, p.section, value, key, number);
    } else if (key == "contentType") {
      check = CheckContentType(value);
      d.contentType = value;
      p.contentTypeLine = number;
    } else if (key == "accept") {
      d.accept = value;
    } else if (key == "prefix") {
      d.prefix = value;
    } else if (key == "ratelimit") {
      d.rateLimit = value;
    } else if (key == "maxConnections") {
      check = ReadWholeNumber(value, 1, kMostConnections, "", d.maxConnections);
    } else if (key == "ratelimitPause") {
      check =
          ReadWholeNumber(value, 1, kLongestRatelimitPause.count(), "seconds", d.ratelimitPause);
    } else if (key == "minInterval") {
      check = ReadWholeNumber(value, 0, kLongestMinInterval.count(), "milliseconds", d.minInterval);
    } else if (key == "pattern" || key == "left" || key == "right" || key == "json") {
      return LinkKey(key, value, number);
    } else {
      return std::unexpected("unknown key '" + Printable(key) + "' in section [" +
                             Printable(p.section) + "]");
    }
    // A check's message may quote the value (an unknown placeholder's name): escaped here.
    if (!check) return std::unexpected(where + PrintablePath(check.error()));
    return {};
  }

  // Keeps the secrets and variables a template of definition `name` uses, for the end of the file.
  void NoteSecrets(const std::string& name, const std::string& section, std::string_view value,
                   const std::string& key, int number,
                   TemplateSyntax syntax = TemplateSyntax::kPlain) {
    const auto pieces = ParseTemplate(value, {}, syntax);
    if (!pieces) return;
    for (const TemplatePiece& piece : *pieces) {
      if (piece.kind != TemplatePiece::Kind::Secret && piece.kind != TemplatePiece::Kind::Env)
        continue;
      secretUses_[name].push_back({piece, "[" + section + "] " + key, number});
    }
  }

  // pattern, left and right, json: how the link is found, one way at most.
  Checked LinkKey(const std::string& key, std::string_view value, int number) {
    PendingDefinition& p = *pending_;
    ServiceDefinition& d = p.definition;
    const std::string way = key == "right" ? "left" : key;
    if (!p.way.empty() && p.way != way) {
      const std::string first = p.way == "left" ? "left/right" : p.way;
      const std::string second = way == "left" ? "left/right" : way;
      return std::unexpected("[" + p.section + "] " + key +
                             ": the link is found one way only, not by both " + first + " and " +
                             second);
    }
    p.way = way;
    Checked check;
    if (key == "pattern") {
      check = CheckPattern(value);
      d.extraction = ExtractionKind::Pattern;
      d.pattern = value;
    } else if (key == "json") {
      check = CheckJsonPointer(value);
      d.extraction = ExtractionKind::JsonPointer;
      d.json = value;
    } else {
      d.extraction = ExtractionKind::Markers;
      (key == "left" ? d.left : d.right) = value;
      (key == "left" ? p.leftLine : p.rightLine) = number;
    }
    if (!check) return std::unexpected("[" + p.section + "] " + key + ": " + check.error());
    return {};
  }

  // Checks and keeps one value; unknown keys and unusable values are faults.
  Checked Assign(const std::string& key, std::string_view value) {
    std::string* target = nullptr;
    Checked check;
    const auto service = ServiceSection(section_);
    if (service && key == "host") {
      target = &settings_.hosts[*service - 1];
      check = CheckHost(value);
    } else if (service == 2 && key == "requestedDomain") {
      target = &settings_.requestedDomain;
      if (!IsPlainToken(value)) check = std::unexpected("a domain name is expected");
    } else if (section_ == "support" && key == "portalHost") {
      target = &settings_.portalHost;
      check = CheckHost(value);
    } else if (section_ == "support" && key == "referralCode") {
      target = &settings_.referralCode;
      if (!IsPlainToken(value))
        check = std::unexpected("printable ASCII without spaces is expected");
    } else if (section_ == "about" && key == "contactAddress") {
      // Any UTF-8 text will do, as long as it holds no control characters; it is not repeated
      // in the message.
      if (HasControlByte(value)) {
        return std::unexpected("[about] contactAddress: control characters are not allowed");
      }
      target = &settings_.contactAddress;
    }
    if (target == nullptr) {
      return std::unexpected("unknown key '" + Printable(key) + "' in section [" +
                             Printable(section_) + "]");
    }
    if (!check) {
      return std::unexpected("[" + section_ + "] " + key + ": " + check.error() + ", not '" +
                             Printable(value) + "'");
    }
    *target = std::string(value);
    return {};
  }

  std::filesystem::path folder_;
  Settings settings_ = BuiltInSettings();
  std::string section_;  // empty before the first section
  std::set<std::string> sections_;
  std::set<std::string> keys_;                // those of the current section
  std::optional<PendingDefinition> pending_;  // while a [service.NAME] section is read
  int askLine_ = 0;
  std::map<std::string, std::vector<SecretUse>> secretUses_;  // by the definition's name
};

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
  for (int n = 1; n <= kServiceCount; ++n) settings.ask.push_back(std::to_string(n));
  return settings;
}

std::optional<int> BuiltInServiceNumber(std::string_view name) {
  if (name.empty() || name.size() > 2 || name[0] == '0') return std::nullopt;
  int number = 0;
  for (char c : name) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number > kServiceCount) return std::nullopt;
  return number;
}

namespace {

SettingsLoad Parse(const std::string& text, const std::string& fileName,
                   const std::filesystem::path& folder) {
  // A UTF-8 byte order mark, as some editors write it, is not part of the first line.
  std::string_view rest = text;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);

  const auto failure = [&](const Fault& fault) -> SettingsLoad {
    return std::unexpected(PrintablePath(fileName) + ":" + std::to_string(fault.line) + ": " +
                           fault.message);
  };
  SettingsReader reader(folder);
  // A line ends at LF, CR LF, or a CR alone (as some old Mac editors write), never unseen.
  for (int lineNumber = 1; !rest.empty(); ++lineNumber) {
    const auto end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    std::size_t next = end == std::string_view::npos ? rest.size() : end + 1;
    if (end != std::string_view::npos && rest[end] == '\r' && next < rest.size() &&
        rest[next] == '\n')
      ++next;
    rest.remove_prefix(next);
    if (auto read = reader.Line(Trim(line), lineNumber); !read) return failure(read.error());
  }
  if (auto finished = reader.Finish(); !finished) return failure(finished.error());
  return reader.settings();
}

}  // namespace

SettingsLoad ParseSettings(const std::string& text, const std::string& fileName) {
  return Parse(text, fileName, Utf8Path(fileName).parent_path());
}

SettingsSource FindSettingsSource(const std::filesystem::path& named,
                                  const std::filesystem::path& user,
                                  const std::filesystem::path& installed) {
  using Kind = SettingsSource::Kind;
  if (!named.empty()) return {Kind::kNamed, named};
  const auto there = [](const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::symlink_status(path, error).type() !=
                                std::filesystem::file_type::not_found;
  };
  if (there(user)) return {Kind::kUser, user};
  if (there(installed)) return {Kind::kInstalled, installed};
  return {};
}

SettingsLoad LoadSettings(const SettingsSource& source) {
  if (source.kind == SettingsSource::Kind::kBuiltIn) return BuiltInSettings();
  return LoadSettings(source.path, source.kind == SettingsSource::Kind::kNamed);
}

SettingsLoad LoadSettings(const std::filesystem::path& path, bool mustExist) {
  const std::string name = PathText(path);
  std::string text;
  bool missing = false;
  if (Checked read = ReadSmallFile(path, text, missing); !read) {
    if (missing && !mustExist) return BuiltInSettings();
    return std::unexpected(PrintablePath(name) + ": " + read.error());
  }
  return Parse(text, name, path.parent_path());
}

}  // namespace brevimo
