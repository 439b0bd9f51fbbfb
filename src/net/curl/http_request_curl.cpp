// The libcurl driver of HttpRequest: sets up the transfer of the shared plan
// (net/request_plan.h) and hands its answer to the shared steps (answer_steps.h); the transfer
// runs in the loop of transfer_loop.cpp, the wait is exchange.cpp's.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "answer_steps.h"
#include "exchange.h"
#include "net/request_plan.h"
#include "text/pem.h"
#include "transfer.h"

namespace brevimo {
namespace {

using Clock = std::chrono::steady_clock;

// The cookie store shared by every exchange. Created once and never freed: transfers may
// still use it while the process exits. Each lock on a cache line of its own, since threads take
// different ones at the same time.
struct CookieShare {
  struct alignas(kCacheLineBytes) Lock {
    std::mutex mutex;
  };
  CURLSH* share = nullptr;
  std::array<Lock, CURL_LOCK_DATA_LAST> locks;
};

CookieShare* TheCookieShare() {
  static CookieShare* shared = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* s = new CookieShare;
    s->share = curl_share_init();
    if (s->share != nullptr) {
      curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
      curl_share_setopt(s->share, CURLSHOPT_USERDATA, s);
      curl_share_setopt(
          s->share, CURLSHOPT_LOCKFUNC,
          +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
            static_cast<CookieShare*>(user)->locks[static_cast<std::size_t>(data)].mutex.lock();
          });
      curl_share_setopt(
          s->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
            static_cast<CookieShare*>(user)->locks[static_cast<std::size_t>(data)].mutex.unlock();
          });
    }
    return s;
  }();
  return shared;
}

// ---- trusted CA certificates -------------------------------------------------------------------

// The CA certificates an exchange with extra ones trusts, as one PEM text: libcurl's default CA
// bundle, then the certificate blocks of the caller's text. CURLOPT_CAINFO_BLOB replaces the bundle
// instead of adding to it, hence the bundle in front. The bundle is read once; the joined text is
// kept for the last extra text asked for, since every request of a run asks with the same one.
// Never freed: transfers of other threads may still ask for it while the process exits.
class TrustedCaBlobs {
 public:
  std::shared_ptr<const std::string> For(const std::string& extraPem) {
    std::lock_guard lock(mutex_);
    if (!systemRead_) {
      systemBundle_ = DefaultBundle();
      systemRead_ = true;
    }
    if (!joined_ || extraPem_ != extraPem) {
      extraPem_ = extraPem;
      std::string joined = systemBundle_;
      for (std::string_view block : FindPemCertificates(extraPem).blocks) {
        joined += '\n';
        joined += block;
      }
      joined_ = std::make_shared<const std::string>(std::move(joined) + '\n');
    }
    return joined_;
  }

 private:
  // The text of libcurl's default CA file (Debian: /etc/ssl/certs/ca-certificates.crt), or empty.
  static std::string DefaultBundle() {
    EasyHandle probe(curl_easy_init());
    char* path = nullptr;
    if (!probe || curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) != CURLE_OK ||
        path == nullptr)
      return {};
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  std::mutex mutex_;
  bool systemRead_ = false;
  std::string systemBundle_;
  std::string extraPem_;
  std::shared_ptr<const std::string> joined_;
};

TrustedCaBlobs& TheTrustedCaBlobs() {
  static auto* blobs = new TrustedCaBlobs;
  return *blobs;
}

// The plan's header lines as libcurl takes them, with "Expect:" so that libcurl never sends
// "Expect: 100-continue" on a large POST. The list points into the plan, which must outlive it.
HeaderList HeaderLines(const RequestPlan& plan) {
  HeaderList lines(plan.headers.size() + 1);
  bool expectNamed = false;
  for (const std::string& line : plan.headers) {
    expectNamed = expectNamed || EqualsIgnoringCase(HeaderName(line), "Expect");
    lines.Add(line.c_str());
  }
  if (!expectNamed) lines.Add("Expect:");
  return lines;
}

// Reads the address out of the socket address libcurl is about to connect to. The layouts of
// sockaddr_in (address at byte 4) and sockaddr_in6 (address at byte 8) are the same on every
// platform this builds for.
std::expected<void, AddressRefusal> CheckRedirectTarget(const curl_sockaddr& address) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address.addr);
  if (address.family == AF_INET && address.addrlen >= 8) return CheckIpv4Bytes(bytes + 4);
  if (address.family == AF_INET6 && address.addrlen >= 24) return CheckIpv6Bytes(bytes + 8);
  return {};
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Once a redirect's header block is complete, before libcurl follows it: the next hop's host as
// spelt (an address literal or a number), checked as the WinHTTP driver checks it, so that such
// a hop is refused before any lookup and also when it would go through a proxy. Where a name
// leads is checked as the connection is made (OnOpenSocket, OnRequestReady). A hop past
// maxRedirects is left to libcurl, which refuses it as too many, and so is a location the plan
// cannot read, which libcurl refuses by its own rules.
std::optional<AddressRefusal> RefusedRedirectHost(Transfer& t) {
  const PendingExchange& exchange = t.exchange();
  if ((exchange.input.flags & kHttpNoRedirect) != 0 || !IsRedirectStatus(t.head.status) ||
      t.head.answers > exchange.limits.maxRedirects)
    return std::nullopt;
  const std::string location = t.head.Value("Location", false);
  char* url = nullptr;  // of the hop that answered
  if (location.empty() || curl_easy_getinfo(t.easy(), CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK ||
      url == nullptr)
    return std::nullopt;
  RequestPlan here;
  here.url = url;
  const auto next = PlanRedirect(here, t.head.status, location);
  if (!next) return std::nullopt;
  if (const auto checked = CheckRedirectAddress(next->hostAddress); !checked)
    return checked.error();
  return std::nullopt;
}

// ---- the transfer -------------------------------------------------------------------------------

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  t.Progress();
  if (line.starts_with("HTTP/")) t.body.clear();  // a new answer begins: forget the previous one
  t.head.AddLine(line);
  // kMaxHeaderBlockBytes is below libcurl's own limit on a response's headers (300 KiB), so that
  // ours is the one that ends an endless header block and the failure is known as a cap.
  if (auto capped = HeaderCapError(t.head)) {
    t.headerCapped = std::move(capped);
    return 0;  // ends the transfer
  }
  if (t.head.done) {
    if (const auto refused = RefusedRedirectHost(t)) {
      t.refusedRedirect = refused;
      return 0;
    }
  }
  return n;
}

// How long the answer's body says it is, when it says so and is at least `least` long; else
// `least`. Room for the whole body at once saves copying it over and over as it grows.
std::size_t ExpectedLength(const AnswerHead& head, std::size_t least) {
  const std::string value = head.Value("Content-Length", false);
  std::size_t length = 0;
  const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), length);
  return failed == std::errc{} ? std::max(length, least) : least;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.Progress();
  const std::size_t cap = t.exchange().limits.maxBodyBytes;
  if (t.body.capacity() < n) t.body.reserve(std::min(cap, ExpectedLength(t.head, n)));
  const size_t room = cap - std::min(cap, t.body.size());
  if (!DrawForBody(t.share, t.body.size() + std::min(n, room))) {
    t.overBudget = true;
    return 0;  // ends the transfer
  }
  if (n > room) {
    t.body.append(data, room);
    t.bodyCapped = true;
    return room;  // short: libcurl ends the transfer with a write error
  }
  t.body.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancelled()) return 1;
  if (down != t.lastDown || up != t.lastUp) {
    t.lastDown = down;
    t.lastUp = up;
    t.Progress();
  }
  return 0;
}

// Whether the hop about to connect is checked: a redirect hop, or a guarded first hop.
bool Guarded(Transfer& t) {
  return t.head.answers > 0 || (t.exchange().input.flags & kHttpGuardFirstHop) != 0;
}

// Called with the address of every connection about to be made, after name resolution, so a
// redirect is checked against where it really leads, host names included. The first hop is the
// caller's own service and goes wherever it is, unless the caller guards it.
curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && Guarded(t)) {
    if (const auto checked = CheckRedirectTarget(*address); !checked) {
      t.refusedRedirect = checked.error();
      return CURL_SOCKET_BAD;
    }
  }
  return socket(address->family, address->socktype, address->protocol);
}

// The textual address libcurl reports for a connection, checked like OnOpenSocket's.
std::expected<void, AddressRefusal> CheckRedirectText(const char* ip) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET, ip, bytes) == 1) return CheckIpv4Bytes(bytes);
  if (inet_pton(AF_INET6, ip, bytes) == 1) return CheckIpv6Bytes(bytes);
  return {};
}

// Called before every request goes out, on a new connection or one kept alive from an earlier
// exchange. A redirect hop that reuses a connection opened no socket, so its address is checked
// here as well.
int OnRequestReady(void* user, char* primaryIp, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  if (Guarded(t) && primaryIp != nullptr) {
    if (const auto checked = CheckRedirectText(primaryIp); !checked) {
      t.refusedRedirect = checked.error();
      return CURL_PREREQFUNC_ABORT;
    }
  }
  t.OnConnected();
  return CURL_PREREQFUNC_OK;
}

bool IsTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

HttpError CurlError(CURLcode code, bool redirecting) {
  using enum HttpErrorCode;
  if (IsTlsFailure(code)) {
    if (code == CURLE_PEER_FAILED_VERIFICATION)
      return Error(kTlsRefused, "TLS certificate check failed");
    if (code == CURLE_SSL_CACERT_BADFILE)
      return Error(kTlsRefused, "TLS CA certificates cannot be loaded");
    return Error(kTlsRefused, "TLS handshake failed");
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error(kHostNotFound);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error(kHostNotFound, "proxy host not found");
    case CURLE_COULDNT_CONNECT:
      return Error(kConnectRefused);
    case CURLE_OPERATION_TIMEDOUT:
      return Error(kTimedOut, "connect timed out");
    case CURLE_TOO_MANY_REDIRECTS:
      return Error(kTooManyRedirects);
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (!redirecting) return Error(kReadFailed, "answer is not HTTP");
      return Error(kRedirectRefused, "redirect to a scheme other than http or https refused");
    case CURLE_URL_MALFORMAT:
      return Error(redirecting ? kRedirectRefused : kReadFailed,
                   "redirect address cannot be parsed");
    case CURLE_SEND_ERROR:
      return Error(kReadFailed, "send failed");
    case CURLE_RECV_ERROR:
      return Error(kReadFailed, "receive failed");
    case CURLE_GOT_NOTHING:
      return Error(kReadFailed, "connection closed without an answer");
    case CURLE_PARTIAL_FILE:
      return Error(kReadFailed, "connection closed before the end of the answer");
    case CURLE_WEIRD_SERVER_REPLY:
      return Error(kReadFailed, "answer is not HTTP");
    case CURLE_OUT_OF_MEMORY:
      return Error(kReadFailed, "out of memory");
    default:
      return Error(kReadFailed);
  }
}

// The options every transfer of an easy handle shares, set once when the handle is made.
void SetHandleOptions(CURL* h) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // decoded below, by our own rules
  curl_easy_setopt(h, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnRequestReady);
}

// Attaches the handle to the shared cookie store, or detaches it, unless it is so already.
// Attached, the cookie engine is on ("" names no file to read) and keeps the shared cookies;
// dropping the file list while the store is attached leaves the shared cookies alone, and
// detached, the handle keeps no cookies of its own.
void UseCookies(CURL* h, bool use, bool& attached) {
  CookieShare* cookies = TheCookieShare();
  if (cookies->share == nullptr) use = false;
  if (use == attached) return;
  if (use) {
    curl_easy_setopt(h, CURLOPT_SHARE, cookies->share);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  } else {
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_setopt(h, CURLOPT_SHARE, nullptr);
  }
  attached = use;
}

// The options of one transfer. Each is set for every transfer, to its default when the transfer
// does not use it, since the handle may come from an earlier transfer (Transfer::Recycle).
void SetOptions(CURL* h, const HttpRequestInput& in, const HttpLimits& limits,
                const RequestPlan& plan, curl_slist* headers, const std::string* caBlob,
                Transfer& t) {
  curl_easy_setopt(h, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(h, CURLOPT_URL, plan.url.c_str());
  const bool follow = (in.flags & kHttpNoRedirect) == 0;
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(limits.maxRedirects));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);  // no body, no upload, not HEAD
  // PUT sends its body as POST does, under its own name (CURLOPT_CUSTOMREQUEST below).
  if (plan.SendsBody()) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, plan.body.data());
  } else if (plan.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  }
  const bool custom = plan.method != "POST" && plan.method != "GET" && plan.method != "HEAD";
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, custom ? plan.method.c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY, in.proxy.empty() ? nullptr : in.proxy.c_str());
  if (caBlob != nullptr) {
    curl_blob blob{const_cast<char*>(caBlob->data()), caBlob->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  } else {
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, limits.connectTimeout.count())));
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
}

}  // namespace

curl_slist* HeaderList::get() {
  for (std::size_t i = 0; i + 1 < nodes_.size(); ++i) nodes_[i].next = &nodes_[i + 1];
  return nodes_.empty() ? nullptr : nodes_.data();
}

Transfer::Transfer(std::shared_ptr<PendingExchange> exchange, RequestPlan plan)
    : exchange_(std::move(exchange)), plan_(std::move(plan)), server_(ServerOf(plan_)) {}

std::unique_ptr<Transfer> Transfer::Make(std::shared_ptr<PendingExchange> exchange,
                                         RequestPlan plan, SpareHandle spare, HttpResult& failure) {
  std::unique_ptr<Transfer> t(new Transfer(std::move(exchange), std::move(plan)));
  const HttpRequestInput& in = t->exchange_->input;
  t->headers_ = HeaderLines(t->plan_);
  if (!in.extraCaPem.empty()) t->caBlob_ = TheTrustedCaBlobs().For(in.extraCaPem);
  if (spare.easy) {
    t->easy_ = std::move(spare.easy);
    t->cookies_ = spare.cookies;
  } else {
    t->easy_.reset(curl_easy_init());
    if (t->easy_) SetHandleOptions(t->easy_.get());
  }
  if (!t->easy_) {
    failure = Failed(HttpErrorCode::kReadFailed, "out of memory");
    return nullptr;
  }
  SetOptions(t->easy_.get(), in, t->exchange_->limits, t->plan_, t->headers_.get(),
             t->caBlob_.get(), *t);
  UseCookies(t->easy_.get(), (in.flags & kHttpNoCookies) == 0, t->cookies_);
  return t;
}

// The pointers into this transfer are set afresh by the next one.
SpareHandle Transfer::Recycle() { return SpareHandle{std::move(easy_), cookies_}; }

Transfer::Clock::time_point Transfer::StallDeadline() const {
  if (!connected_) return Clock::time_point::max();
  return lastProgress_ + exchange_->limits.stallTimeout;
}

bool Transfer::Stalled(Clock::time_point now) {
  if (moved_) {
    lastProgress_ = now;
    moved_ = false;
  }
  if (!stalled_ && now >= StallDeadline()) stalled_ = true;
  return stalled_;
}

// Why the transfer failed. Our own reasons (cancel, stall, caps, a refused redirect target) come
// first, since libcurl reports them only as an abort or a write or connect error.
// `redirecting`: the last answer was a redirect about to be followed.
HttpError Transfer::ErrorOf(CURLcode code, bool redirecting) const {
  using enum HttpErrorCode;
  if (exchange_->cancelled.load()) return Error(kCancelled);
  if (stalled_) return Error(kTimedOut, "connection stalled");
  if (bodyCapped) return Error(kOverSizeCap, "body over the size cap");
  if (overBudget) return OverBudgetError();
  if (headerCapped) return *headerCapped;
  // libcurl refuses a header line over its own limit, above ours, as out of memory before the
  // line reaches OnHeader.
  if (code == CURLE_OUT_OF_MEMORY && !head.done) return HeaderLineCapError();
  if (refusedRedirect) return RefusalError(*refusedRedirect);
  return CurlError(code, redirecting);
}

HttpResult Transfer::Result(CURLcode code) {
  if (exchange_->cancelled.load()) return Failed(HttpErrorCode::kCancelled);
  HttpResult result;
  result.status = head.status;
  result.rawHeaders = std::move(head.raw);  // the rest reads the head's fields only
  const bool follow = (exchange_->input.flags & kHttpNoRedirect) == 0;
  const bool redirecting = follow && head.done && head.status >= 300 && head.status <= 399 &&
                           !head.Value("Location", false).empty();
  const bool finalAnswer =
      head.done && head.status >= 200 && !(redirecting && IsRedirectStatus(head.status));
  if (code != CURLE_OK) result.error = ErrorOf(code, redirecting);
  // A transfer that failed before the final answer's body began yields nothing; one that failed
  // while reading the body keeps what arrived.
  if (code != CURLE_OK && !finalAnswer) return result;
  result.cookies = head.Cookies();
  if (overBudget) {  // no text at all rather than part of it
    std::string().swap(body);
    return result;
  }
  MakeText(std::move(body), std::move(share), head, exchange_->limits, result);
  return result;
}

namespace driver {

void SetUp() { TheCookieShare(); }  // libcurl's global set-up

}  // namespace driver
}  // namespace brevimo
