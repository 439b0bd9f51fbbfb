// Local stand-ins of the public shortening services that data/services/public.ini defines, for
// the demo and the tests: each answers on 127.0.0.1 the way that service's published API does.
//
// Stand-in i (0 to kPublicStandInCount - 1, in the order of kPublicStandIns) listens on port
// portBase + kPublicPortOffset + 1 + i (18181 to 18188 by default), beside the twelve built-in
// stand-ins and in the same process. It takes the request the public.ini definition sends (same
// method, path and field), checks the address as the service does, and answers by it:
//   - holding "ratelimit.example": the service's rate-limit answer: is.gd and v.gd status 502
//     with their "Error: ..." text (their simple format's sign of error code 3); spoo.me 429 with
//     its JSON error and no Retry-After; vrgl.fr (Lstu) status 200 with its JSON ban message
//     ({"msg": "You asked to shorten too many URLs too quickly. ...", "success": false}); the
//     others, which document no answer of their own, a plain 429;
//   - holding "error.example", or an address the service refuses (empty or a scheme alone;
//     cleanuri and spoo.me: without http:// or https://, in any case; da.gd: without "http://"
//     or "https://" in small letters, or not a URL that PHP's FILTER_VALIDATE_URL takes, which
//     holds printable ASCII only: no space, no byte outside ASCII; vrgl.fr: not a URI with
//     http:// or https:// in any case and a host name or IPv4 address, as Perl's
//     Data::Validate::URI takes it): the service's error answer: is.gd and v.gd 400 "Error: ...";
//     da.gd 400 with its text message ("Long URL is not a valid URL."); clck.ru and u.muvocal.com
//     400; cleanuri 400 {"error": "..."}; spoo.me 400 {"UrlError": "..."}; vrgl.fr status 200
//     {"msg": "ADDRESS is not a valid URL.", "success": false}, or for "error.example" its
//     blacklisted-domain message;
//   - any other: the short link in the service's format (is.gd, v.gd, clck.ru: plain text; da.gd:
//     plain text and a line end; cleanuri {"result_url": "..."} with "\/"; spoo.me
//     {"short_url": "...", "domain": "...", "original_url": "..."}; vrgl.fr {"short": "...",
//     "success": true, "url": "..."} with "\/"; u.muvocal.com {"code": 200, "msg": "success",
//     "data": {"short_url": "...", ...}}). The link points at the stand-in itself and answers
//     like the twelve's (demo_services.h), HEAD and the misbehaving links included.
// spoo.me answers JSON only when the request's Accept header is exactly "application/json" (the
// service compares it as a string): with any other the link is made all the same and the answer
// is 302 to "/result/CODE", its result page, which the stand-in does not serve; an empty address
// gets an HTML page with status 400. A refused address gets its JSON error whatever was asked.
// vrgl.fr answers JSON whatever the Accept header: its definition asks for JSON both by the form
// field format and by the header, and the stand-in sees only the address and the header.
// With limits on (DemoOptions::limitScale), a stand-in also answers its rate-limit answer to a
// shortening request past its service's published limits (kPublicLimits): more requests in
// progress at once than it allows (counted from the request's arrival to its answer, --delay
// included), or more within one time window than it allows (a moving window: any stretch of
// that length).
// PointAtPublicStandIns rewrites settings text so that those definitions ask the stand-ins.
#pragma once

#include <array>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace brevimo {

struct PublicStandIn {
  const char* name;       // the definition's NAME in public.ini ([service.NAME])
  const char* origin;     // scheme and host of the real service, as public.ini's url writes them
  bool post;              // the request is a form POST (else GET, the field in the query)
  const char* path;       // where the shortening request goes
  const char* parameter;  // the field that holds the long address
};

inline constexpr int kPublicPortOffset = 100;
inline constexpr int kPublicStandInCount = 8;
extern const std::array<PublicStandIn, kPublicStandInCount> kPublicStandIns;

// The limits a service publishes that its stand-in keeps when limits are on; 0: none.
struct PublicLimits {
  int atOnce = 0;     // requests in progress at once
  int perWindow = 0;  // requests within any `window`
  std::chrono::milliseconds window{0};
};
extern const std::array<PublicLimits, kPublicStandInCount> kPublicLimits;

// The port of stand-in `index` for services started on `portBase`.
constexpr int PublicStandInPort(int portBase, int index) {
  return portBase + kPublicPortOffset + 1 + index;
}

using StandInResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Stand-in `index`'s answer to a request to shorten `address` (decoded) with the Accept header
// `accept` (empty when none was sent); `newLink` stores the address and gives its short link, and
// is called only when the answer gives a link.
StandInResponse PublicAnswer(int index, std::string_view address, std::string_view accept,
                             const std::function<std::string()>& newLink);

// `ini` (settings text) with every `url = ORIGIN...` line whose ORIGIN is a public service's
// (ASCII case ignored) pointing at its stand-in instead: "http://127.0.0.1:PORT" put in place of
// ORIGIN, path and query kept. A comment line naming the port base goes first.
std::string PointAtPublicStandIns(std::string_view ini, int portBase);

// Stand-in `index`'s answer to a shortening request past its limits.
StandInResponse PublicRateLimitAnswer(int index);

}  // namespace brevimo
