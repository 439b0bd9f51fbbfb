// Where a redirect leads: a Location header's value resolved against the URL that answered it,
// for the hop a driver sends next (net/request_plan.h, PlanRedirect) and for the link check's
// comparison (linkcheck/same_address.h).
//
// Contract:
// - ResolvedLocation(base, location): RFC 3986 section 5.2 on the parts as they are written.
//   `base` is an absolute http or https URL with a host; `location` is trimmed of white space
//   around it. Both are first escaped as a request's URL is (net/request_plan.h, EscapeUrlBytes:
//   spaces and bytes outside ASCII percent-escaped, escapes already present kept). No escape is
//   ever decoded: "/a%2Fb" stays "/a%2Fb", and "a%2F..%2Fb" is one segment, not a way up. Dot
//   segments are only the literal "." and ".." segments, removed from the resulting path. A
//   reference with a scheme resolves to itself whatever the base; one with an authority keeps the
//   base's scheme only; an empty one is the base; a fragment is kept. Empty (std::nullopt) when
//   either cannot be read: not parseable, a base that is not http or https or has no host, or an
//   authority followed by something other than a port, then a '/', '?', '#' or the end
//   ("http://h:1x/", "http://[::1]x/").
// - RemovedDotSegments(path): the path with its literal "." and ".." segments removed
//   (RFC 3986 section 5.2.4); escaped dots ("%2E") are not dots.
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevimo {

std::optional<std::string> ResolvedLocation(std::string_view base, std::string_view location);

std::string RemovedDotSegments(std::string_view path);

}  // namespace brevimo
