// Whether a short link leads to the address that was shortened: both addresses compared in one
// normal form, so that spellings of the same address are equal and nothing else is.
//
// NormalForm(uri), `uri` an absolute http or https URI or IRI (the address as sent, or a
// redirect's Location once resolved):
// - bytes a URI may not hold where they stand (spaces, bytes outside ASCII) are percent-encoded,
//   escapes already present kept (net/request_plan.h, EscapeUrlBytes);
// - then RFC 3986 section 6.2.2: scheme and host in small letters, the hex digits of escapes in
//   capitals, escapes of unreserved characters (letters, digits, "-._~") decoded, dot segments
//   removed; and from section 6.2.3: the scheme's default port dropped, an empty path made "/";
// - a host name in its IDNA ASCII form (text/idna.h): 例子.example and xn--fsqu00a.example are
//   one host; its escapes decoded first, and every byte of that form but the unreserved
//   characters and sub-delimiters escaped again, so "a%2Fb" or "user%40host" stays one host;
// - query and fragment otherwise as they are: a service that drops a fragment or a parameter
//   leads elsewhere.
// Empty (std::nullopt) for what is not an absolute http or https URI with a host (followed by a
// port, then a '/', '?', '#' or the end: "http://h:1x/" is none), or whose host IDNA refuses.
//
// A redirect's Location is resolved against the link as the hop a driver sends would be
// (net/location.h, ResolvedLocation), then put in this normal form.
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevimo {

std::optional<std::string> NormalForm(std::string_view uri);

// The host of an absolute URI as it is written there (for messages: "leads elsewhere (HOST)");
// empty when there is none.
std::string HostOf(std::string_view uri);

}  // namespace brevimo
