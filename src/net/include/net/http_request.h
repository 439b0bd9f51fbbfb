// HttpRequest: one HTTP/1.1 exchange, on libcurl (Linux, curl/) or WinHTTP (Windows, winhttp/).
// Both send the request that net/request_plan.h works out and take the same steps after the answer;
// where they still differ, it says so below.
//
// Contract:
// - Leading white space of the URL is dropped; the method is upper-cased, empty means GET; only
//   POST and PUT carry the body, byte for byte. (After a 301, 302 or 303 the WinHTTP driver
//   sends a bodiless GET, as PlanRedirect says; libcurl, which follows redirects itself, may
//   keep the name PUT on that hop, without the body.)
// - The URL is canonicalised: spaces, bytes outside ASCII and, after the host, the other bytes a
//   URL may not hold there (" < > \ ^ ` { | } [ ], a % that begins no escape, a second #) are
//   percent-escaped; escapes already present stay; the fragment is not sent. Refused unsent
//   (kAddressRefused, the message says why): an empty URL, one holding a control byte (below 0x20,
//   or 0x7F), one that is not http or https or cannot be parsed, a host longer than 256 bytes, a
//   path with query longer than 8192 bytes (any method), a user name or password longer than 128
//   bytes; likewise a method holding a space or control byte and an extra header line holding a
//   control byte other than a tab.
// - Request headers, in order: User-Agent, Accept, Referer (the URL as given), Accept-Language,
//   with `acceptCompressed` Accept-Encoding, for POST and PUT Content-Type, then `extraHeaders`;
//   Host comes first; the client adds only Content-Length and stored cookies, WinHTTP also
//   "Connection: Keep-Alive". A header named in `extraHeaders` replaces the default of the same
//   name. libcurl sends header bytes as they are; WinHTTP percent-escapes bytes outside ASCII.
// - Redirects are followed (http and https only, at most maxRedirects hops); one in-memory
//   cookie store serves every request of the process; no HTTP cache. TLS certificate and host
//   checks are on. A redirect hop that would connect to an unspecified address (0.0.0.0/8, ::)
//   or a link-local one (169.254.0.0/16, fe80::/10, and the IPv6 forms that carry such an IPv4
//   address) is refused (kRedirectRefused) before anything of it is sent: its host as spelt is
//   checked first (CheckRedirectAddress: numbers such as "0", "0x0.0" or "2852039166" too, also
//   when the hop would go through a proxy), then every address the host resolves to (libcurl:
//   the address of each connection as it is made; WinHTTP: every address resolved before the
//   hop's request is made, unless a proxy is named, and each address connected to). The first
//   hop, the caller's own service, goes wherever it points, unless kHttpGuardFirstHop says the
//   URL came from an answer: then it is checked as a redirect hop is.
// - `extraCaPem`: PEM text whose certificate blocks (text/pem.h) every https hop trusts as CAs
//   besides the system's; the host name is checked all the same. (The settings reader refuses a
//   file without well-formed blocks, and a block without a certificate's shape is no block; one
//   of that shape whose content libcurl still cannot load makes libcurl refuse every https hop,
//   kTlsRefused "TLS CA certificates cannot be loaded", and is passed over by WinHTTP.) libcurl
//   trusts its default CA bundle followed by these blocks, joined once for each distinct text.
//   WinHTTP trusts the Windows store only, so the driver lets it pass an unknown CA and checks the
//   server's chain itself, after the handshake and before the request goes out: against the
//   system's store, else against these certificates alone as roots; a chain that passes neither is
//   refused (kTlsRefused, "TLS certificate check failed"), and such a hop leaves no connection open
//   for later requests. (Wine's WinHTTP sends the request all the same; its answer is dropped.)
// - The status code is not looked at. The body is read to its end; when a read fails part-way
//   (reset, stall, a cap), what arrived stays. Then: content decoding (gzip, deflate) and the cut
//   at the first zero byte. The text is otherwise the answer's bytes as they arrived, in whatever
//   encoding they are: no conversion happens here. `utf8` tells whether the final answer's
//   Content-Type names utf-8 (any letter case); the caller reads the text accordingly.
// - A failure before the final answer's body began yields the empty text; `status` stays set
//   when an answer arrived. `error` says why every failed exchange failed: one code of
//   HttpErrorCode and a short lower-case message. A read that fails part-way, or a decoded body
//   cut at its cap, keeps the text that arrived and still sets `error`.
// - Caps for untrusted servers: body, decoded size and gzip members (HttpLimits), a header block
//   of 256 KiB and a header line of 64 KiB; past a cap the exchange ends as a failed read does,
//   with kOverSizeCap. Every answer's bytes also draw on the process's answer budget
//   (net/answer_budget.h), held by `share` until the last copy of the result goes: an answer that
//   would pass it fails with kOverSizeCap (kOverBudgetMessage) and keeps no text.
//   Time-outs (HttpLimits), all kTimedOut: connect; stall, i.e. no byte sent or received for
//   that long once connected (WinHTTP: the whole header block must arrive within it); the
//   caller's wait limit.
// - At most HttpLimits::maxPerHost exchanges with one server run at once; the others wait for a
//   turn (a cancel ends that wait too). Redirect hops are not counted again.
// - An exchange the caller stopped waiting for never delivers a result and never touches the
//   caller's data; it is cancelled so that it ends soon. The caller gets kTimedOut when
//   the wait limit passed, kCancelled when the waiter gave up for a reason of its own.
//   CancelAllHttpRequests() ends every running exchange at once (program exit) with kCancelled.
// - Where it runs. libcurl: in one multi handle per thread, the thread that started the
//   exchange, which must also be the thread that awaits it. The thread's exchanges make progress
//   while it waits in BlockingWaiter, or from its own event loop (net/socket_events.h: the
//   window); none is handed to another thread. Connections stay open for the thread's later
//   exchanges with the same server (at most 32 per thread). WinHTTP: each exchange on a worker
//   thread of its own; a worker whose exchange has ended may serve a later one, never two at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "net/answer_budget.h"
#include "net/completion.h"

namespace brevimo {

// Extra request flags (input 7), combined with |.
enum HttpFlags : long {
  kHttpNoFlags = 0,
  kHttpNoRedirect = 1 << 0,  // do not follow redirects
  kHttpNoCookies = 1 << 1,   // neither send nor store cookies
  // The URL came from an answer, not from the caller's own settings (a short link being
  // checked): its first hop is refused where a redirect hop would be.
  kHttpGuardFirstHop = 1 << 2,
};

struct HttpRequestInput {
  std::string url;
  std::string method;             // "post", "GET", ...; empty means GET
  std::string proxy;              // empty: the system's proxy settings
  std::string extraHeaders;       // header lines separated by CR LF
  std::string body;               // sent with POST and PUT only
  bool acceptCompressed = false;  // adds "Accept-Encoding: gzip, deflate"
  long flags = kHttpNoFlags;
  std::string extraCaPem;  // CA certificates trusted besides the system's; empty: none
};

struct HttpLimits {
  std::chrono::milliseconds connectTimeout{90'000};
  std::chrono::milliseconds stallTimeout{90'000};  // a send or receive without progress this long
  std::chrono::milliseconds waitLimit{90'000};     // the caller gives up waiting after this long
  std::size_t maxBodyBytes = std::size_t{32} << 20;
  std::size_t maxDecodedBytes = std::size_t{64} << 20;
  int maxGzipMembers = 64;
  int maxRedirects = 20;
  // Exchanges with one server (scheme, host and port of the URL) at once in the whole process;
  // more wait for a turn, in the order they were started. Public services throttle clients that
  // open many connections.
  int maxPerHost = 4;
};

// Why an exchange failed. The message is short and lower-case ("timed out"); for
// kAddressRefused it says why ("address too long (over 8 KiB as the encoded path and query)").
enum class HttpErrorCode {
  kNone,
  kAddressRefused,    // the URL was refused before anything was sent
  kHostNotFound,      // the host name could not be resolved
  kConnectRefused,    // no connection could be made
  kTimedOut,          // connect, stall or wait limit
  kTlsRefused,        // TLS handshake or certificate check failed
  kTooManyRedirects,  // more than HttpLimits::maxRedirects
  kRedirectRefused,   // a redirect to a scheme or address that is not followed
  kOverSizeCap,       // a body, decoded body or header block passed its cap
  kReadFailed,        // the connection failed or closed while sending or receiving
  kCancelled,         // the caller or the program ended the exchange
};

struct HttpError {
  HttpErrorCode code = HttpErrorCode::kNone;
  std::string message;  // empty when code is kNone

  explicit operator bool() const { return code != HttpErrorCode::kNone; }
};

// The short default message of `code` ("timed out", "connect refused", ...).
const char* DefaultMessage(HttpErrorCode code);

struct HttpResult {
  std::string text;        // the answer text; empty on any failure
  long status = 0;         // final status code; 0 when no answer arrived
  bool utf8 = false;       // the final answer's Content-Type names utf-8
  std::string cookies;     // the answer's cookie values, joined by CR LF (input 8)
  std::string rawHeaders;  // the final answer's raw header block (input 9)
  HttpError error;         // kNone when the exchange succeeded
  // The text's part of the process's answer budget; a caller that converts the text draws the
  // copy from it too.
  std::shared_ptr<AnswerShare> share{};
};

class PendingExchange;

// Starts the exchange and returns at once.
std::shared_ptr<PendingExchange> StartHttpRequest(HttpRequestInput input,
                                                  const HttpLimits& limits = {});
// Waits for a started exchange through `waiter`. When the waiter gives up, the result is empty
// and the exchange is abandoned.
HttpResult AwaitHttpRequest(const std::shared_ptr<PendingExchange>& exchange, Waiter& waiter);
// Whether a started exchange has ended, so that awaiting it would not wait.
bool HttpRequestDone(const std::shared_ptr<PendingExchange>& exchange);
// Waits through `waiter` as Waiter::Wait does for `completion`, but also ends the wait as soon as
// one of the started `exchanges` (null ones are passed over) has ended: true when either
// happened, at once when one already has; false when `limit` passed first or the waiter gave up.
// Nothing is taken or abandoned: each exchange is still awaited with AwaitHttpRequest. So a
// caller that waits for one thing can see to the others as they end.
bool WaitForAnyHttpRequest(Waiter& waiter, Completion& completion,
                           std::span<const std::shared_ptr<PendingExchange>> exchanges,
                           std::chrono::milliseconds limit);
// Start and await in one call.
HttpResult HttpRequest(HttpRequestInput input, Waiter& waiter, const HttpLimits& limits = {});

// Ends every running exchange at once; used at program exit so exit never waits for the network.
void CancelAllHttpRequests();

}  // namespace brevimo
