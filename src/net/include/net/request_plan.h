// RequestPlan: the request an HttpRequestInput asks for, worked out without any network, so that
// every driver (libcurl on Linux, WinHTTP on Windows) sends the same request and tables can test
// it without sockets.
//
// Contract:
// - PlanRequest: leading white space of the URL is dropped; a URL holding a control byte (below
//   0x20, or 0x7F) is refused; the method is upper-cased, empty means GET, and one holding a
//   space or control byte is refused; the URL is canonicalised (spaces, bytes outside ASCII and
//   the other bytes a URL may not hold where they stand are percent-escaped, escapes already
//   present stay, the fragment is dropped) and split; only http and https; the host at most 256
//   bytes, path with query at most 8192 once encoded ("address too long (over 8 KiB as the
//   encoded path and query)"), user name and password at most 128 bytes each. Every refusal is
//   kAddressRefused with a message saying why. The header lines, in order: User-Agent, Accept,
//   Referer (the URL as given), Accept-Language, Accept-Encoding when asked, Content-Type for POST
//   and PUT, then the caller's extra lines; an extra line replaces the default of the same name;
//   an extra line holding a control byte other than a tab is refused. The body is kept for POST
//   and PUT only.
// - PlanRedirect: the hop that follows an answer with `status` and `location`: the location
//   resolved against the current URL on its parts as written, every escape kept ("/a%2Fb" is
//   not "/a/b"; net/location.h, ResolvedLocation), and canonicalised as above; empty, holding a
//   control byte, not http or https, or not parseable, is kRedirectRefused. 301, 302 and 303 turn
//   any method but GET and HEAD into a bodiless GET; 307 and 308 keep method and body. The header
//   lines stay as they were.
// - CheckRedirectAddress: whether a redirect may connect to the address. Refused are unspecified
//   addresses (0.0.0.0/8, ::) and link-local ones (169.254.0.0/16, fe80::/10), also inside the
//   IPv6 addresses that carry an IPv4 one: IPv4-mapped (::ffff:0:0/96), IPv4-compatible (::/96
//   but ::1) and NAT64 (64:ff9b::/96). Takes raw address bytes or a host as a URL holds it: an
//   IPv6 address with or without brackets and zone, or an IPv4 address in any spelling that URL
//   parsers and name resolvers read as one (percent escapes decoded; one to four parts between
//   dots, a final dot allowed, each decimal, octal after a leading 0 or hexadecimal after 0x, the
//   last filling the bytes left: "0", "0x0.0", "2852039166", "0xA9FEA9FE", "0251.0376.0251.0376").
//   Anything else, a host name say, is not refused here: where it resolves is checked by the
//   driver.
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_request.h"

namespace brevimo {

struct RequestPlan {
  std::string givenUrl;      // the caller's URL less its leading white space: the Referer
  std::string url;           // canonical: scheme://[userinfo@]host[:port]path[?query]
  std::string scheme;        // "http" or "https"
  std::string host;          // as in the URL; an IPv6 address keeps its brackets
  std::string hostAddress;   // the host to connect to: an IPv6 address without brackets
  std::uint16_t port = 0;    // the port given, or the scheme's default
  bool portGiven = false;    // the URL names the port
  std::string pathAndQuery;  // the request target; "/" at least
  std::string user;          // percent-encoded as in the URL
  std::string password;
  std::string method;                // upper case
  std::vector<std::string> headers;  // header lines in order, without CR LF
  std::string body;                  // POST and PUT (and a 307/308 hop after them) only

  // Whether the method carries the caller's body and a Content-Type: POST and PUT.
  bool SendsBody() const { return method == "POST" || method == "PUT"; }
};

// The plan for `input`, or its refusal (kAddressRefused) when it cannot be sent. See the
// contract above.
std::expected<RequestPlan, HttpError> PlanRequest(const HttpRequestInput& input);

// The plan for the hop after an answer `status` whose Location is `location`, or its refusal
// (kRedirectRefused).
std::expected<RequestPlan, HttpError> PlanRedirect(const RequestPlan& current, long status,
                                                   std::string_view location);

// Why a redirect may not connect to an address.
enum class AddressRefusal { kUnspecified, kLinkLocal };

// The exchange's error for a refused hop: kRedirectRefused, "redirect to an unspecified address
// refused" or "redirect to a link-local address refused".
HttpError RefusalError(AddressRefusal refusal);

// Whether a redirect may connect to this address; see the contract above.
std::expected<void, AddressRefusal> CheckIpv4Bytes(const unsigned char* address4);
std::expected<void, AddressRefusal> CheckIpv6Bytes(const unsigned char* address16);
std::expected<void, AddressRefusal> CheckRedirectAddress(std::string_view literal);

// The name of a header line, trimmed: what stands before its ':' (or the ';' of libcurl's
// "Name;" form of an empty header); empty for a line with neither, which is sent as no header.
std::string_view HeaderName(std::string_view line);

// The canonical form of a URL or reference: the bytes that may not stand where they are
// percent-escaped, escapes already present kept. Exposed for the tests.
std::string EscapeUrlBytes(std::string_view url);

}  // namespace brevimo
