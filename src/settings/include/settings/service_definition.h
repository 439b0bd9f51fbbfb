// Service definitions: a URL-shortening service written as data.
//
// The settings file's [service.NAME] sections hold definitions, and the twelve built-in services
// are kept as definitions of the same form (catalogue.cpp). A definition says how the request is
// made (method, URL and body templates, an optional Accept header) and how the link is found in
// the answer (a pattern's group 1, the text between two markers, the string at a JSON pointer, or
// the whole answer), with an optional prefix put before the link.
//
// Templates (url, body) are literal text with placeholders:
//   {address}  the typed address, trimmed, UTF-8 and form-encoded (PrepareInput)
//   {url}      the same with "http%3A%2F%2F" (the form-encoded "http://") put before it when the
//              address has no scheme of its own
//   {uri}      the address made a valid URI as a browser sends it, for services that validate it
//              (UriForm: "http://" before it when it has no scheme, the host in its IDNA ASCII
//              form, bytes outside ASCII and spaces as %XX), then form-encoded like {url}; a
//              service whose template holds it is not asked when IDNA refuses the host
// Every '{' begins a placeholder; a name that is none of these is a fault, unless the caller
// binds it to a literal value (the built-in services bind {host} and {domain}).
//
// The checks below fail with what is wrong with one value; the settings reader calls them line by
// line, so every fault names its line. No exception leaves this interface.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brevimo {

enum class HttpMethod { Get, Post };
enum class ExtractionKind { Pattern, Markers, JsonPointer, WholeAnswer };

struct TemplatePiece {
  enum class Kind { Text, Address, Url, Uri };
  Kind kind = Kind::Text;
  std::string text;  // Text only
};
using RequestTemplate = std::vector<TemplatePiece>;

struct ServiceDefinition {
  std::string name;  // "1".."12" for the built-in services
  HttpMethod method = HttpMethod::Get;
  std::string url;     // template
  std::string body;    // template; POST only
  std::string accept;  // empty: the default Accept header
  ExtractionKind extraction = ExtractionKind::WholeAnswer;
  std::string pattern;           // Pattern: group 1 of the only match
  std::string left, right;       // Markers
  std::string json;              // JsonPointer: RFC 6901
  std::string prefix;            // put before the link
  std::string rateLimit;         // rate_limit.h: a status or a text; empty: 429 only
  bool convertFromUtf8 = false;  // built-in Service 9: the answer is UTF-8, the markers are not
  // Limits the service asks for (shortening/service_limits.h).
  int maxConnections = 0;                    // at most this many at once; 0: the process's default
  std::chrono::milliseconds minInterval{0};  // the least time between two of its requests
  // How long a rate-limited answer that names no wait pauses it; 0: a minute.
  std::chrono::seconds ratelimitPause{0};
};

// The ranges the settings take: maxConnections 1 to 64, minInterval 0 to an hour.
inline constexpr int kMostConnections = 64;
inline constexpr std::chrono::milliseconds kLongestMinInterval{3'600'000};
// ratelimitPause: 1 to a day, in seconds.
inline constexpr std::chrono::seconds kLongestRatelimitPause{86'400};

using TemplateBindings = std::map<std::string, std::string, std::less<>>;

// Letters, digits, '-' and '_', at least one.
bool IsServiceName(std::string_view name);

// The pieces of `text`, with bound names replaced by their values (as literal text); fails when
// a placeholder is unknown or unclosed. The message quotes at most 200 bytes of an unknown name,
// as it stands: the caller escapes it for where it shows the message.
std::expected<RequestTemplate, std::string> ParseTemplate(std::string_view text,
                                                          const TemplateBindings& bindings);

// The host (with any port) of a URL template: the literal text after "://" up to the first '/',
// '?', '#' or placeholder.
std::string TemplateHost(const RequestTemplate& url);

// Checks of one value of a user's definition.
// A template without spaces or tabs, http(s), its host written out.
std::expected<void, std::string> CheckUrl(std::string_view url);
std::expected<void, std::string> CheckBody(std::string_view body);
std::expected<void, std::string> CheckPattern(std::string_view pattern);
std::expected<void, std::string> CheckJsonPointer(std::string_view pointer);

}  // namespace brevimo
