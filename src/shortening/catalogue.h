// The service catalogue: the twelve services in the order a run asks them.
//
// Each entry says how its request is built from the input (method, URL and body templates) and
// how the short link is cut out of its answer. Templates are literal pieces with the host,
// requested domain and input slots filled; the input slot receives the input as prepared by
// PrepareInput (trimmed and form-encoded).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shortening/settings.h"

namespace brevimo {

enum class HttpMethod { Get, Post };
enum class ExtractionKind { Pattern, Markers, WholeAnswer };

struct ServiceEntry {
  int number = 0;  // 1 to 12
  std::string host;
  std::string requestedDomain;  // Service 2 only
  HttpMethod method = HttpMethod::Get;
  ExtractionKind extraction = ExtractionKind::WholeAnswer;
  std::string pattern;                  // Pattern
  std::string leftMarker, rightMarker;  // Markers
  bool convertFromUtf8 = false;         // Service 9
  std::string outputPrefix;
};

using Catalogue = std::vector<ServiceEntry>;

Catalogue BuildCatalogue(const Settings& settings);

struct ServiceRequest {
  std::string url;
  std::string body;  // POST only
};

// The request for `entry` and `input` (the input box's text, code page 936).
ServiceRequest BuildRequest(const ServiceEntry& entry, std::string_view input);

}  // namespace brevimo
