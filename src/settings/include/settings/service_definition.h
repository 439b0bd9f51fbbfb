// Service definitions: a URL-shortening service written as data.
//
// The settings file's [service.NAME] sections hold definitions, and the twelve built-in services
// are kept as definitions of the same form (catalogue.cpp). A definition says how the request is
// made (method, URL and body templates, the body's Content-Type, an optional Accept header and
// header lines of its own) and how the link is found in the answer (a pattern's group 1, the text
// between two markers, the string at a JSON pointer, or the whole answer), with an optional prefix
// put before the link.
//
// Templates (url, body) are literal text with placeholders:
//   {address}  the typed address, trimmed, UTF-8 and form-encoded (PrepareInput)
//   {url}      the same with "http%3A%2F%2F" (the form-encoded "http://") put before it when the
//              address has no scheme of its own
//   {uri}      the address made a valid URI as a browser sends it, for services that validate it
//              (UriForm: "http://" before it when it has no scheme, the host in its IDNA ASCII
//              form, bytes outside ASCII and spaces as %XX), then form-encoded like {url}; a
//              service whose template holds it is not asked when IDNA refuses the host
//   {secret:NAME}  the value NAME has in the user's [secrets] section
//   {env:NAME}     the value of the environment variable NAME
// Every '{' begins a placeholder; a name that is none of these is a fault, unless the caller
// binds it to a literal value (the built-in services bind {host} and {domain}). In a JSON body
// (TemplateSyntax::kJson) only a '{' followed by a name (letters, digits and "_-:.") and '}'
// does: JSON's own braces are text. A secret's or a
// variable's NAME is made of letters, digits, '-' and '_'; its value is put into a URL or a form
// body form-encoded, into a JSON body JSON-escaped and into a header as it is.
// Header lines ("Name: value") hold only {secret:NAME} and {env:NAME}.
//
// A JSON body (a contentType naming JSON: IsJsonContentType) has every placeholder replaced by
// the JSON string escape of its value, without quotes (JsonStringEscape, text/bytes.h), and the
// values of {address}, {url} and {uri} there are the address as typed, with "http://" before it,
// and its URI form, none of them form-encoded; CheckJsonBody makes sure the body is JSON once
// filled, whatever the address.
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

enum class HttpMethod { Get, Post, Put };

// "GET", "POST" or "PUT".
const char* MethodName(HttpMethod method);
// Whether the method sends a body: POST and PUT.
inline bool SendsBody(HttpMethod method) { return method != HttpMethod::Get; }
enum class ExtractionKind { Pattern, Markers, JsonPointer, WholeAnswer };

struct TemplatePiece {
  enum class Kind { Text, Address, Url, Uri, Secret, Env };
  Kind kind = Kind::Text;
  std::string text;  // Text: the text; Secret and Env: the NAME
};
using RequestTemplate = std::vector<TemplatePiece>;

struct ServiceDefinition {
  std::string name;  // "1".."12" for the built-in services
  HttpMethod method = HttpMethod::Get;
  std::string url;                   // template
  std::string body;                  // template; POST and PUT only
  std::string contentType;           // the body's; empty: application/x-www-form-urlencoded
  std::string accept;                // empty: the default Accept header
  std::vector<std::string> headers;  // "Name: value" templates, sent in this order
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

enum class TemplateSyntax { kPlain, kJson };

// Letters, digits, '-' and '_', at least one.
bool IsServiceName(std::string_view name);

// Whether a Content-Type names JSON: application/json, or a type ending in "+json", any letter
// case, parameters after ';' aside.
bool IsJsonContentType(std::string_view type);

// The "{secret:NAME}" or "{env:NAME}" a Secret or Env piece stands for, as listings and masked
// texts show it.
std::string PlaceholderText(const TemplatePiece& piece);

// The pieces of `text`, with bound names replaced by their values (as literal text); fails when
// a placeholder is unknown or unclosed. The message quotes at most 200 bytes of an unknown name,
// as it stands: the caller escapes it for where it shows the message.
std::expected<RequestTemplate, std::string> ParseTemplate(
    std::string_view text, const TemplateBindings& bindings,
    TemplateSyntax syntax = TemplateSyntax::kPlain);

// The host (with any port) of a URL template: the literal text after "://" up to the first '/',
// '?', '#' or placeholder.
std::string TemplateHost(const RequestTemplate& url);

// Checks of one value of a user's definition.
// A template without spaces or tabs, http(s), its host written out.
std::expected<void, std::string> CheckUrl(std::string_view url);
std::expected<void, std::string> CheckBody(std::string_view body,
                                           TemplateSyntax syntax = TemplateSyntax::kPlain);
// A JSON body's template: JSON once filled, with values full of quotes, backslashes and control
// characters.
std::expected<void, std::string> CheckJsonBody(std::string_view body);
// "Name: value": the name a token (RFC 9110), the value without control characters, holding no
// placeholder but {secret:NAME} and {env:NAME}; Content-Type (set by contentType), Host and
// Content-Length are not a definition's to set.
std::expected<void, std::string> CheckHeader(std::string_view line);
// TYPE/SUBTYPE, optionally with parameters: printable ASCII.
std::expected<void, std::string> CheckContentType(std::string_view type);
std::expected<void, std::string> CheckPattern(std::string_view pattern);
std::expected<void, std::string> CheckJsonPointer(std::string_view pointer);

}  // namespace brevimo
