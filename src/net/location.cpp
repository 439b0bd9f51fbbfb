#include "net/location.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <vector>

#include "net/request_plan.h"
#include "text/bytes.h"

namespace brevimo {
namespace {

// After an authority the path is empty or begins with '/'. Boost.URL 1.81 ends a port at its
// first other byte, and an IP literal at its ']', and takes the rest as the path ("http://h:1x/"
// as port 1 and path "x/").
bool AfterAuthority(const boost::urls::url_view_base& url) {
  return !url.has_authority() || url.encoded_path().empty() || url.encoded_path().starts_with('/');
}

}  // namespace

std::string RemovedDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  const bool absolute = path.starts_with('/');
  if (absolute) path.remove_prefix(1);
  bool endsInDirectory = false;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    endsInDirectory = segment == "." || segment == "..";
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0 || absolute) out += '/';
    out += kept[i];
  }
  if (endsInDirectory) out += '/';
  return out;
}

std::optional<std::string> ResolvedLocation(std::string_view base, std::string_view location) {
  const std::string escapedBase = EscapeUrlBytes(base);  // outlives the view parsed from it
  const auto parsedBase = boost::urls::parse_uri(escapedBase);
  if (!parsedBase) return std::nullopt;
  const boost::urls::url_view& link = *parsedBase;
  const std::string scheme = AsciiLowered(std::string(link.scheme()));
  if ((scheme != "http" && scheme != "https") || !link.has_authority() ||
      link.encoded_host().empty() || !AfterAuthority(link))
    return std::nullopt;
  const std::string escaped = EscapeUrlBytes(TrimAsciiWhiteSpace(location));
  const auto parsed = boost::urls::parse_uri_reference(escaped);
  if (!parsed || !AfterAuthority(*parsed)) return std::nullopt;
  const boost::urls::url_view& reference = *parsed;
  // Section 5.2.2, on the parts as they are written: Boost.URL's own resolve decodes the path's
  // escapes, "%2F" among them, and so leads elsewhere.
  const std::string_view referencePath = reference.encoded_path();
  std::string resolved;
  std::string path;
  if (reference.has_scheme() || reference.has_authority()) {
    resolved = std::string(reference.has_scheme() ? reference.scheme() : link.scheme()) + ":";
    if (reference.has_authority()) resolved += "//" + std::string(reference.encoded_authority());
    path = RemovedDotSegments(referencePath);
    // Without an authority, a path that came to begin with "//" would read as one.
    if (!reference.has_authority() && path.starts_with("//")) path.insert(0, "/.");
  } else {
    resolved = std::string(link.scheme()) + "://" + std::string(link.encoded_authority());
    if (referencePath.empty()) {
      path = link.encoded_path();
    } else if (referencePath.starts_with('/')) {
      path = RemovedDotSegments(referencePath);
    } else {
      // Merged with the base's path up to its last '/' (section 5.2.3).
      const std::string_view basePath = link.encoded_path();
      const std::string merged =
          basePath.empty() ? "/" : std::string(basePath.substr(0, basePath.rfind('/') + 1));
      path = RemovedDotSegments(merged + std::string(referencePath));
    }
  }
  resolved += path;
  if (reference.has_query()) {
    resolved += "?" + std::string(reference.encoded_query());
  } else if (!reference.has_scheme() && !reference.has_authority() && referencePath.empty() &&
             link.has_query()) {
    resolved += "?" + std::string(link.encoded_query());
  }
  if (reference.has_fragment()) resolved += "#" + std::string(reference.encoded_fragment());
  return resolved;
}

}  // namespace brevimo
