// The service catalogue: the services a run asks, in the order it asks them.
//
// The twelve built-in services are definitions (service_definition.h) kept in the program; the
// settings add the user's own and say which are asked, in which order (Settings::ask, by default
// the twelve built-in services, named "1" to "12"). Each entry says how its request is built
// from the input (method, URL and body templates, Accept header) and how the short link is cut
// out of its answer.
// The built-in definitions bind {host} to their host from the settings and Service 2's {domain}
// to its requested domain; Services 3 and 5 use their host inside their pattern or left marker
// and in their output prefix. Their texts are code page 936 and byte-exact: the services compare
// their answers byte for byte. A user's texts are taken as the settings file writes them, UTF-8.
// ServiceEntry::texts says which: a pattern or markers search an answer in that encoding.
//
// Secrets: an entry holds the values of the {secret:NAME} and {env:NAME} its templates use
// (ServiceEntry::secrets), taken from the settings; they go into its request and nowhere else.
// Everything about an entry that is shown (urlText) writes the placeholder, and MaskSecrets puts
// the placeholder back wherever a value turns up in a text that came back from the service.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "settings/service_definition.h"
#include "settings/settings.h"
#include "shortening/input_encoding.h"
#include "text/codepage.h"

namespace brevimo {

struct ServiceEntry {
  int number = 0;    // the position in the run, from 1
  std::string name;  // "1".."12" for the built-in services, else the user's NAME
  std::string host;  // with any port; services that share one are asked one after the other
  std::string requestedDomain;  // Service 2 only
  HttpMethod method = HttpMethod::Get;
  std::string urlText;  // the URL template as written, bound values filled in (for listings)
  RequestTemplate urlTemplate;
  RequestTemplate bodyTemplate;  // POST and PUT only
  std::string contentType;       // the body's; empty: the form's default (POST and PUT only)
  std::string accept;            // empty: the default Accept header
  std::vector<RequestTemplate> headers;  // "Name: value" lines, in order
  // "{secret:NAME}" and "{env:NAME}" to their values, for those the templates use.
  std::map<std::string, std::string, std::less<>> secrets;
  ExtractionKind extraction = ExtractionKind::WholeAnswer;
  std::string pattern;                  // Pattern
  std::string leftMarker, rightMarker;  // Markers
  std::string jsonPointer;              // JsonPointer
  bool convertFromUtf8 = false;         // Service 9: the answer is UTF-8, labelled so or not
  std::string outputPrefix;
  std::string rateLimit;   // rate_limit.h: an HTTP status or text; empty: 429 only
  int maxConnections = 0;  // service_limits.h; 0: the process's default (HttpLimits::maxPerHost)
  std::chrono::milliseconds minInterval{0};
  std::chrono::seconds ratelimitPause{0};  // 0: kDefaultPause (rate_limit.h)
  // The encoding of the texts above: code page 936 for the built-in services, UTF-8 for a user's.
  Encoding texts = Encoding::kUtf8;
};

using Catalogue = std::vector<ServiceEntry>;

// The twelve built-in definitions, named "1" to "12", with the host-dependent texts of Services
// 3 and 5 made from `settings`; {host} and {domain} stay in the templates.
std::vector<ServiceDefinition> BuiltInDefinitions(const Settings& settings);

// The entries of the services `settings.ask` names, in that order; a name defined nowhere is
// skipped (the settings reader refuses it).
Catalogue BuildCatalogue(const Settings& settings);

struct ServiceRequest {
  std::string url;
  std::string body;     // POST and PUT only
  std::string headers;  // the extra header lines, each ending in CR LF: Accept (from `accept`),
                        // Content-Type (from `contentType`), then the definition's, in order
};

// The request for `entry` and `input` (the input box's text, UTF-8). An empty input still gives
// a request, with nothing where the input stands. Secrets go into the URL and a form body
// form-encoded, into a JSON body JSON-escaped (as does the input there, not form-encoded:
// service_definition.h), into headers as they are. Fails, with why, when the entry's templates
// hold {uri} and the input has no URI form (input_encoding.h: "host not valid IDNA"), or when
// they use a secret the entry holds no value for: a request is never sent without it.
std::expected<ServiceRequest, std::string> BuildRequest(const ServiceEntry& entry,
                                                        std::string_view input);
// The same from the input already trimmed and encoded (PrepareInput), for a run that asks
// several services with one input.
std::expected<ServiceRequest, std::string> BuildRequest(const ServiceEntry& entry,
                                                        const PreparedInput& prepared);

// `text` with every value of the entry's secrets replaced by its placeholder ("{secret:NAME}"),
// the longest values first: what a text that came back from the service may show.
std::string MaskSecrets(const ServiceEntry& entry, std::string text);

}  // namespace brevimo
