// Local stand-ins of the keyed and self-hosted shortening services that data/services/keyed.ini
// defines, for the demo and the tests: each checks a request the way its service's API does and
// answers in that API's shape.
//
// Stand-in i (0 to kKeyedStandInCount - 1, in the order of kKeyedStandIns) listens on port
// portBase + kKeyedPortOffset + 1 + i (18281 to 18289 by default), beside the other stand-ins and
// in the same process. On its path it checks, in this order:
//   - the method (POST; YOURLS and Polr also take GET): another is 405;
//   - the key, where the API looks for it (the Authorization header with "Bearer " for bit.ly,
//     TinyURL and Dub, without it for Short.io; X-API-KEY for Kutt, apikey for Rebrandly,
//     X-Api-Key for Shlink; the signature field for YOURLS, the key field for Polr): a missing
//     or wrong key gets the API's own refusal, 401 with its error body (bit.ly answers 403
//     FORBIDDEN, YOURLS 403 "Please log in" or "Invalid username or password", as they do);
//   - the request's fields: a JSON API wants a Content-Type of application/json and a JSON
//     object holding its field names (bit.ly long_url; TinyURL and Dub url; Short.io originalURL
//     and domain; Kutt target; Rebrandly destination; Shlink longUrl), the long address a string
//     that starts with http:// or https://; YOURLS wants action=shorturl and url, Polr url.
//     Anything else gets the API's error body: 400, or 422 where the API answers that (TinyURL;
//     Dub for a body that is JSON but lacks its fields).
// A request that passes gets the API's answer with a short link that the stand-in serves like
// the twelve's (demo_services.h: HEAD and GET redirect to the address, the misbehaving hosts
// included); Rebrandly's shortUrl, as the API's, has no scheme.
// kKeyedStandIns[i].testKey is the key stand-in i takes; PointAtKeyedStandIns prints keyed.ini
// pointed at the stand-ins with those keys.
#pragma once

#include <array>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace brevimo {

struct KeyedStandIn {
  const char* name;     // the definition's NAME in keyed.ini ([service.NAME])
  const char* origin;   // scheme and host as keyed.ini's url writes them
  const char* path;     // where the shortening request goes
  const char* secret;   // the NAME of the {secret:NAME} its definition sends
  const char* testKey;  // the key the stand-in takes
};

inline constexpr int kKeyedPortOffset = 200;
inline constexpr int kKeyedStandInCount = 9;
extern const std::array<KeyedStandIn, kKeyedStandInCount> kKeyedStandIns;

// The port of stand-in `index` for services started on `portBase`.
constexpr int KeyedStandInPort(int portBase, int index) {
  return portBase + kKeyedPortOffset + 1 + index;
}

using KeyedRequest = boost::beast::http::request<boost::beast::http::string_body>;
using KeyedResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Stand-in `index`'s answer to `request`, which goes to its path; `newLink` stores the long
// address and gives its short link, and is called only when the answer gives a link.
KeyedResponse KeyedAnswer(int index, const KeyedRequest& request,
                          const std::function<std::string(const std::string&)>& newLink);

// `ini` (keyed.ini's text) pointed at the stand-ins for services started on `portBase`: every
// `url = ORIGIN...` line of a keyed service's origin (ASCII case ignored) with
// "http://127.0.0.1:PORT" in place of ORIGIN, every `prefix = https://` with `prefix = http://`
// (the stand-ins serve plain HTTP), its own [services] and [secrets] sections left out, and at
// the end a [services] section asking every stand-in and a [secrets] section with their test
// keys. A comment line naming the port base goes first.
std::string PointAtKeyedStandIns(std::string_view ini, int portBase);

}  // namespace brevimo
