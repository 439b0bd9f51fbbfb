// The service catalogue: the twelve services in the order a run asks them.
//
// Each entry says how its request is built from the input (method, URL and body templates) and
// how the short link is cut out of its answer. The host and requested-domain slots of the
// templates are filled when the catalogue is built; the input slot receives the input as
// PrepareInput gives it (UTF-8, trimmed, form-encoded). A template that puts the encoded
// scheme "http%3A%2F%2F" before the input drops it when the input already begins with
// "http://" or "https://". Services 3 and 5 use their host inside their pattern or left marker
// and in their output prefix. All texts are code page 936.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace brevimo {

enum class HttpMethod { Get, Post };
enum class ExtractionKind { Pattern, Markers, WholeAnswer };

// Literal head, then (when hasInput) inputScheme unless the input has a scheme of its own, the
// encoded input and the literal tail.
struct RequestTemplate {
  std::string head;
  bool hasInput = false;
  std::string inputScheme;  // "http%3A%2F%2F" or empty
  std::string tail;
};

struct ServiceEntry {
  int number = 0;  // 1 to 12
  std::string host;
  std::string requestedDomain;  // Service 2 only
  HttpMethod method = HttpMethod::Get;
  RequestTemplate urlTemplate;
  RequestTemplate bodyTemplate;  // POST only
  ExtractionKind extraction = ExtractionKind::WholeAnswer;
  std::string pattern;                  // Pattern
  std::string leftMarker, rightMarker;  // Markers
  bool convertFromUtf8 = false;         // Service 9
  std::string outputPrefix;
};

using Catalogue = std::vector<ServiceEntry>;

// The twelve entries, in order, with the hosts and Service 2's domain taken from `settings`.
Catalogue BuildCatalogue(const Settings& settings);

struct ServiceRequest {
  std::string url;
  std::string body;  // POST only
};

// The request for `entry` and `input` (the input box's text, code page 936). An empty input
// still gives a request, with nothing where the input stands.
ServiceRequest BuildRequest(const ServiceEntry& entry, std::string_view input);

}  // namespace brevimo
