#include "net/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brevimo/version.h"
#include "net/codepage.h"
#include "net/content_decoding.h"

namespace brevimo {

// One exchange as seen by both sides: the caller's thread (Await, cancel) and the worker. The
// worker reads the input and writes only `result`; once `abandoned` is set it writes nothing.
class PendingExchange {
 public:
  PendingExchange(HttpRequestInput in, const HttpLimits& lim) : input(std::move(in)), limits(lim) {}

  const HttpRequestInput input;
  const HttpLimits limits;
  Completion completion;
  std::atomic<bool> cancelled{false};

  std::mutex mutex;  // guards the three below
  HttpResult result;
  bool abandoned = false;
  bool taken = false;

  CURLM* multi = nullptr;  // guarded by the registry's mutex; set while the transfer runs
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgentPrefix =
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727) ";
constexpr std::string_view kAccept =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";
constexpr std::size_t kMaxHostLength = 256;
// What servers commonly take in a request line, for every method.
constexpr std::size_t kMaxPathAndQueryLength = 8192;
constexpr std::size_t kMaxUserOrPasswordLength = 128;
// Below libcurl's own limit on a response's headers (300 KiB), so that ours is the one that ends
// an endless header block and the failure is known as a cap.
constexpr std::size_t kMaxHeaderBlockBytes = std::size_t{256} << 10;

// ---- process-wide libcurl state -------------------------------------------------------------

// The cookie store shared by every exchange. Created once and never freed: detached workers may
// still use it while the process exits.
struct CookieShare {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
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
            static_cast<CookieShare*>(user)->locks[static_cast<std::size_t>(data)].lock();
          });
      curl_share_setopt(
          s->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
            static_cast<CookieShare*>(user)->locks[static_cast<std::size_t>(data)].unlock();
          });
    }
    return s;
  }();
  return shared;
}

// Every exchange whose worker is running, so that CancelAllHttpRequests() can reach them.
struct Registry {
  std::mutex mutex;
  std::unordered_set<PendingExchange*> live;
};

Registry& TheRegistry() {
  static auto* registry = new Registry;  // never freed, like the cookie store
  return *registry;
}

// Worker threads. Each exchange has a thread to itself for as long as it runs; a thread whose
// exchange has ended waits a while for the next one instead of exiting, because creating a thread
// costs a good part of a loopback request's whole client-side work. Idle threads are never joined:
// at exit they simply vanish with the process.
class WorkerThreads {
 public:
  // Runs `job` on an idle thread, or on a new one; throws std::system_error when none can start.
  // The sleeping thread is woken after the lock is released, so that it does not wake only to
  // block on the lock again.
  void Run(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (idle_ > jobs_.size()) {
        jobs_.push_back(std::move(job));
        job = nullptr;
      }
    }
    if (!job) {
      wake_.notify_one();
      return;
    }
    std::thread([this, first = std::move(job)]() mutable {
      first();
      first = nullptr;
      Park();
    }).detach();
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;
  static constexpr std::chrono::seconds kIdleLife{30};

  void Park() {
    std::unique_lock lock(mutex_);
    while (idle_ < kMaxIdle) {
      ++idle_;
      const bool got = wake_.wait_for(lock, kIdleLife, [this] { return !jobs_.empty(); });
      --idle_;
      if (!got) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
};

WorkerThreads& TheWorkers() {
  static auto* workers = new WorkerThreads;  // never freed: idle threads wait on it until exit
  return *workers;
}

void Cancel(PendingExchange& exchange) {
  exchange.cancelled = true;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (exchange.multi != nullptr) curl_multi_wakeup(exchange.multi);
}

// ---- RAII owners --------------------------------------------------------------------------------

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// A multi handle registered with the registry while it exists, so a cancel can wake it.
class RegisteredMulti {
 public:
  explicit RegisteredMulti(PendingExchange& exchange) : exchange_(exchange) {
    multi_ = curl_multi_init();
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    exchange_.multi = multi_;
  }
  ~RegisteredMulti() {
    {
      Registry& registry = TheRegistry();
      std::lock_guard lock(registry.mutex);
      exchange_.multi = nullptr;
    }
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  RegisteredMulti(const RegisteredMulti&) = delete;
  RegisteredMulti& operator=(const RegisteredMulti&) = delete;
  CURLM* get() const { return multi_; }

 private:
  PendingExchange& exchange_;
  CURLM* multi_ = nullptr;
};

class LiveEntry {
 public:
  explicit LiveEntry(PendingExchange& exchange) : exchange_(exchange) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.live.insert(&exchange_);
  }
  ~LiveEntry() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.live.erase(&exchange_);
  }
  LiveEntry(const LiveEntry&) = delete;
  LiveEntry& operator=(const LiveEntry&) = delete;

 private:
  PendingExchange& exchange_;
};

// ---- small text helpers -------------------------------------------------------------------------

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  std::size_t begin = s.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  std::size_t end = s.find_last_not_of(kBlanks);
  return s.substr(begin, end - begin + 1);
}

bool IsControlByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

bool HasControlByte(std::string_view s) { return std::any_of(s.begin(), s.end(), IsControlByte); }

// ---- errors -------------------------------------------------------------------------------------

HttpError Error(HttpErrorCode code, std::string message = {}) {
  if (message.empty()) message = DefaultMessage(code);
  return HttpError{code, std::move(message)};
}

HttpResult Failed(HttpErrorCode code, std::string message = {}) {
  HttpResult result;
  result.error = Error(code, std::move(message));
  return result;
}

// ---- request preparation ------------------------------------------------------------------------

// Percent-escapes the bytes that may not stand in a URL as they are: spaces and every byte
// outside ASCII (a code page 936 text put into a query, say). Escapes already present stay.
std::string EscapeUnsafeBytes(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u == ' ' || u >= 0x80) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// True when the URL opens with the scheme "http:" or "https:", in any case.
bool HasHttpScheme(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  return EqualsIgnoreCase(url.substr(0, colon), "http") ||
         EqualsIgnoreCase(url.substr(0, colon), "https");
}

// Canonicalises the URL: unsafe bytes escaped, then libcurl's URL parser splits and normalises
// it into `canonical`. Refuses, saying why, a URL that is not http or https, cannot be parsed or
// passes the length limits; the path with query gets the same limit for every method.
HttpError CanonicalUrl(std::string_view url, bool get, std::string& canonical) {
  if (!HasHttpScheme(url))
    return Error(HttpErrorCode::kAddressRefused, "not an http or https address");
  UrlHandle handle(curl_url());
  if (!handle) return Error(HttpErrorCode::kReadFailed, "out of memory");
  if (curl_url_set(handle.get(), CURLUPART_URL, EscapeUnsafeBytes(url).c_str(), 0) != CURLUE_OK)
    return Error(HttpErrorCode::kAddressRefused, "address cannot be parsed");
  auto part = [&](CURLUPart which) -> std::string {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
    CurlString owned(raw);
    return owned.get();
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https")
    return Error(HttpErrorCode::kAddressRefused, "not an http or https address");
  if (part(CURLUPART_HOST).size() > kMaxHostLength)
    return Error(HttpErrorCode::kAddressRefused, "host name too long");
  std::string pathAndQuery = part(CURLUPART_PATH);
  std::string query = part(CURLUPART_QUERY);
  if (!query.empty()) pathAndQuery += "?" + query;
  if (pathAndQuery.size() > kMaxPathAndQueryLength) {
    return Error(HttpErrorCode::kAddressRefused,
                 get ? "address too long for a GET request" : "address too long");
  }
  if (part(CURLUPART_USER).size() > kMaxUserOrPasswordLength ||
      part(CURLUPART_PASSWORD).size() > kMaxUserOrPasswordLength) {
    return Error(HttpErrorCode::kAddressRefused, "user name or password too long");
  }
  canonical = part(CURLUPART_URL);
  if (canonical.empty()) return Error(HttpErrorCode::kAddressRefused, "address cannot be parsed");
  return {};
}

std::string HeaderName(std::string_view line) {
  std::size_t colon = line.find(':');
  std::size_t semicolon = line.find(';');  // libcurl's "Name;" form sends an empty header
  std::size_t end = std::min(colon, semicolon);
  return std::string(TrimBlanks(line.substr(0, end == std::string_view::npos ? 0 : end)));
}

// Splits the caller's extra header lines at CR LF (or LF); false when a line holds any other
// control byte than a tab, which could smuggle a header line in.
bool SplitExtraHeaders(std::string_view text, std::vector<std::string>& lines) {
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (std::any_of(line.begin(), line.end(), [](char c) { return c != '\t' && IsControlByte(c); }))
      return false;
    if (!TrimBlanks(line).empty()) lines.emplace_back(line);
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
  return true;
}

// The request as it goes out: canonical URL, method and header lines.
struct PreparedRequest {
  std::string givenUrl;  // as the caller wrote it, less the leading white space
  std::string url;
  std::string method;
  bool post = false;
  HeaderList headers;
};

HttpError PrepareMethod(const HttpRequestInput& in, PreparedRequest& out) {
  out.method = in.method.empty() ? std::string("GET") : in.method;
  for (char& c : out.method) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (std::any_of(out.method.begin(), out.method.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u >= 0x7F;
      })) {
    return Error(HttpErrorCode::kAddressRefused, "space or control byte in the method");
  }
  out.post = out.method == "POST";
  return {};
}

HttpError PrepareUrl(const HttpRequestInput& in, PreparedRequest& out) {
  std::string_view urlView = in.url;
  std::size_t start = urlView.find_first_not_of(" \t\r\n\v\f");
  if (start == std::string_view::npos)
    return Error(HttpErrorCode::kAddressRefused, "empty address");
  urlView.remove_prefix(start);
  // A control byte could add a header line through the Referer.
  if (HasControlByte(urlView))
    return Error(HttpErrorCode::kAddressRefused, "control byte in the address");
  out.givenUrl = std::string(urlView);
  return CanonicalUrl(out.givenUrl, out.method == "GET", out.url);
}

// Request headers: the defaults in their order, each unless the caller's lines name it.
HttpError PrepareHeaders(const HttpRequestInput& in, PreparedRequest& out) {
  std::vector<std::string> extra;
  if (!SplitExtraHeaders(in.extraHeaders, extra))
    return Error(HttpErrorCode::kAddressRefused, "control byte in an extra header line");
  auto named = [&](std::string_view name) {
    return std::any_of(extra.begin(), extra.end(), [&](const std::string& line) {
      return EqualsIgnoreCase(HeaderName(line), name);
    });
  };
  std::vector<std::string> lines;
  if (!named("User-Agent"))
    lines.push_back("User-Agent: " + std::string(kUserAgentPrefix) + "Brevimo/" + kVersion);
  if (!named("Accept")) lines.push_back("Accept: " + std::string(kAccept));
  if (!named("Referer")) lines.push_back("Referer: " + out.givenUrl);
  if (!named("Accept-Language")) lines.push_back("Accept-Language: zh-cn");
  if (in.acceptCompressed && !named("Accept-Encoding"))
    lines.push_back("Accept-Encoding: gzip, deflate");
  if (out.post && !named("Content-Type"))
    lines.push_back("Content-Type: application/x-www-form-urlencoded");
  lines.insert(lines.end(), extra.begin(), extra.end());
  if (!named("Expect")) lines.push_back("Expect:");  // no "Expect: 100-continue"
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(out.headers.get(), line.c_str());
    if (grown == nullptr) return Error(HttpErrorCode::kReadFailed, "out of memory");
    out.headers.release();
    out.headers.reset(grown);
  }
  return {};
}

HttpError Prepare(const HttpRequestInput& in, PreparedRequest& out) {
  if (HttpError error = PrepareMethod(in, out)) return error;
  if (HttpError error = PrepareUrl(in, out)) return error;
  return PrepareHeaders(in, out);
}

// ---- redirect targets ---------------------------------------------------------------------------

// Why a redirect may not connect to this IPv4 address (four bytes, network order), or null.
// 0.0.0.0/8 reaches this very host; 169.254.0.0/16 holds cloud metadata services and the like.
const char* RefusedIpv4(const unsigned char* a) {
  if (a[0] == 0) return "redirect to an unspecified address refused";
  if (a[0] == 169 && a[1] == 254) return "redirect to a link-local address refused";
  return nullptr;
}

// The same for IPv6 (sixteen bytes): ::, fe80::/10, and IPv4-mapped forms of the above.
const char* RefusedIpv6(const unsigned char* a) {
  const bool zeroPrefix = std::all_of(a, a + 10, [](unsigned char b) { return b == 0; });
  if (zeroPrefix && a[10] == 0 && a[11] == 0 &&
      std::all_of(a + 12, a + 16, [](unsigned char b) { return b == 0; })) {
    return "redirect to an unspecified address refused";
  }
  if (zeroPrefix && a[10] == 0xFF && a[11] == 0xFF) return RefusedIpv4(a + 12);
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return "redirect to a link-local address refused";
  return nullptr;
}

// Reads the address out of the socket address libcurl is about to connect to. The layouts of
// sockaddr_in (address at byte 4) and sockaddr_in6 (address at byte 8) are the same on every
// platform this builds for.
const char* RefusedRedirectTarget(const curl_sockaddr& address) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address.addr);
  if (address.family == AF_INET && address.addrlen >= 8) return RefusedIpv4(bytes + 4);
  if (address.family == AF_INET6 && address.addrlen >= 24) return RefusedIpv6(bytes + 8);
  return nullptr;
}

// ---- the transfer -------------------------------------------------------------------------------

struct HeaderField {
  std::string name;
  std::string value;
};

// Everything the libcurl callbacks of one transfer write into; owned by the worker.
struct Transfer {
  Transfer(PendingExchange& ex, std::size_t maxBody, std::chrono::milliseconds stall)
      : exchange(ex), maxBodyBytes(maxBody), stallTimeout(stall) {}

  PendingExchange& exchange;
  std::size_t maxBodyBytes;
  std::chrono::milliseconds stallTimeout;

  std::string body;
  long status = 0;
  bool headersDone = false;  // the current answer's header block is complete
  std::string rawHeaders;    // of the current (in the end: final) answer
  std::vector<HeaderField> headers;
  int answers = 0;  // complete header blocks of non-interim answers: later hops are redirects

  bool connected = false;  // the stall clock runs once a connection stands
  Clock::time_point lastProgress = Clock::now();
  curl_off_t lastDown = -1, lastUp = -1;

  // Why the transfer was ended from our side, when it was.
  bool stalled = false;
  bool bodyCapped = false;
  bool headerCapped = false;
  const char* refusedRedirect = nullptr;

  void Progress() { lastProgress = Clock::now(); }
  bool Stalled() {
    if (connected && Clock::now() - lastProgress >= stallTimeout) stalled = true;
    return stalled;
  }

  std::string HeaderValue(std::string_view name, bool combine) const {
    std::string value;
    bool found = false;
    for (const HeaderField& field : headers) {
      if (!EqualsIgnoreCase(field.name, name)) continue;
      if (found && !combine) break;
      if (found) value += ", ";
      value += field.value;
      found = true;
    }
    return value;
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  t.Progress();
  if (line.starts_with("HTTP/")) {
    // A new answer begins (interim, redirect or final): forget the previous one.
    t.rawHeaders.clear();
    t.headers.clear();
    t.body.clear();
    t.headersDone = false;
    std::size_t space = line.find(' ');
    t.status = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        t.status = t.status * 10 + (line[i] - '0');
        if (t.status > 999) break;
      }
    }
  } else if (TrimBlanks(line).empty()) {
    t.headersDone = true;
    if (t.status >= 200) ++t.answers;
  } else if ((line[0] == ' ' || line[0] == '\t') && !t.headers.empty()) {
    t.headers.back().value += ' ';
    t.headers.back().value += TrimBlanks(line);
  } else {
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      t.headers.push_back({std::string(TrimBlanks(line.substr(0, colon))),
                           std::string(TrimBlanks(line.substr(colon + 1)))});
    }
  }
  t.rawHeaders.append(line);
  if (t.rawHeaders.size() > kMaxHeaderBlockBytes) {
    t.headerCapped = true;
    return 0;  // ends the transfer
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.Progress();
  const size_t room = t.maxBodyBytes - std::min(t.maxBodyBytes, t.body.size());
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
  if (t.exchange.cancelled.load(std::memory_order_relaxed)) return 1;
  if (down != t.lastDown || up != t.lastUp) {
    t.lastDown = down;
    t.lastUp = up;
    t.Progress();
  }
  return t.Stalled() ? 1 : 0;
}

// Called with the address of every connection about to be made, after name resolution, so a
// redirect is checked against where it really leads, host names included. The first hop is the
// caller's own service and goes wherever it is.
curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && t.answers > 0) {
    if (const char* why = RefusedRedirectTarget(*address)) {
      t.refusedRedirect = why;
      return CURL_SOCKET_BAD;
    }
  }
  return socket(address->family, address->socktype, address->protocol);
}

int OnConnected(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.Progress();
  return CURL_PREREQFUNC_OK;
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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

// Why a transfer that libcurl ended with `code` failed. Our own reasons (cancel, stall, caps, a
// refused redirect target) come first, since libcurl reports them only as an abort or a write
// or connect error. `redirecting`: the last answer was a redirect about to be followed.
HttpError TransferError(CURLcode code, Transfer& t, bool redirecting) {
  using enum HttpErrorCode;
  if (t.exchange.cancelled.load()) return Error(kCancelled);
  if (t.stalled) return Error(kTimedOut, "connection stalled");
  if (t.bodyCapped) return Error(kOverSizeCap, "body over the size cap");
  if (t.headerCapped) return Error(kOverSizeCap, "header block over the size cap");
  if (t.refusedRedirect != nullptr) return Error(kRedirectRefused, t.refusedRedirect);
  if (IsTlsFailure(code)) {
    return Error(kTlsRefused, code == CURLE_PEER_FAILED_VERIFICATION
                                  ? "TLS certificate check failed"
                                  : "TLS handshake failed");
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

void SetOptions(CURL* h, const HttpRequestInput& in, const HttpLimits& limits,
                const PreparedRequest& request, Transfer& t) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  const bool follow = (in.flags & kHttpNoRedirect) == 0;
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(limits.maxRedirects));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, request.headers.get());
  if (request.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(in.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, in.body.data());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // decoded below, by our own rules
  curl_easy_setopt(h, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  CookieShare* cookies = TheCookieShare();
  if ((in.flags & kHttpNoCookies) == 0 && cookies->share != nullptr) {
    curl_easy_setopt(h, CURLOPT_SHARE, cookies->share);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on, memory only
  }
  if (!in.proxy.empty()) curl_easy_setopt(h, CURLOPT_PROXY, in.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, limits.connectTimeout.count())));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnConnected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
}

// Drives the transfer here, so that a cancel wakes it at once and the stall clock is checked
// every few milliseconds rather than once a second. Yields libcurl's result code.
CURLcode Drive(CURL* h, PendingExchange& exchange, Transfer& t) {
  RegisteredMulti multi(exchange);
  if (multi.get() == nullptr) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  const int pollMs =
      static_cast<int>(std::clamp<std::int64_t>(exchange.limits.stallTimeout.count() / 10, 5, 100));
  bool finished = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) {
      finished = true;
      break;
    }
    if (exchange.cancelled.load() || t.Stalled()) break;
    if (curl_multi_poll(multi.get(), nullptr, 0, pollMs, nullptr) != CURLM_OK) break;
  }
  CURLcode code = CURLE_ABORTED_BY_CALLBACK;  // stalled, cancelled or the multi interface failed
  if (finished) {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) code = msg->data.result;
    }
  }
  curl_multi_remove_handle(multi.get(), h);
  return code;
}

// Content coding, character set, the cut at the first zero byte. Each step lets go of its
// input before the next, so a capped answer is held at most twice at any moment.
void MakeText(Transfer& t, const HttpLimits& limits, HttpResult& result) {
  const std::string encoding = t.HeaderValue("Content-Encoding", true);
  std::string text;
  if (encoding == "gzip" || encoding == "deflate") {
    DecodeOutcome decoded = DecodeContentDetailed(
        encoding, t.body, DecodeLimits{limits.maxDecodedBytes, limits.maxGzipMembers});
    std::string().swap(t.body);
    text = std::move(decoded.body);
    if (decoded.capped && !result.error)
      result.error = Error(HttpErrorCode::kOverSizeCap, "decoded body over a size cap");
  } else {
    text = std::move(t.body);
  }
  std::string contentType = t.HeaderValue("Content-Type", false);
  for (char& c : contentType) c = AsciiLower(c);
  if (contentType.find("utf-8") != std::string::npos) {
    std::string converted = Utf8ToCp936(text);
    std::string().swap(text);
    text = std::move(converted);
    result.convertedFromUtf8 = true;
  }
  std::size_t zero = text.find('\0');
  if (zero != std::string::npos) {
    text.resize(zero);
    text.shrink_to_fit();
  }
  result.text = std::move(text);
}

// Runs the exchange; writes nothing outside the returned value.
HttpResult Perform(PendingExchange& exchange) {
  const HttpRequestInput& in = exchange.input;
  PreparedRequest request;
  if (HttpError error = Prepare(in, request)) {
    HttpResult refused;
    refused.error = std::move(error);
    return refused;
  }

  TheCookieShare();
  Transfer t(exchange, exchange.limits.maxBodyBytes, exchange.limits.stallTimeout);
  EasyHandle easy(curl_easy_init());  // destroyed before `t`, which its callbacks use
  if (!easy) return Failed(HttpErrorCode::kReadFailed, "out of memory");
  SetOptions(easy.get(), in, exchange.limits, request, t);
  const CURLcode code = Drive(easy.get(), exchange, t);
  if (exchange.cancelled.load()) return Failed(HttpErrorCode::kCancelled);

  HttpResult result;
  result.status = t.status;
  result.rawHeaders = t.rawHeaders;
  const bool follow = (in.flags & kHttpNoRedirect) == 0;
  const bool redirecting = follow && t.headersDone && t.status >= 300 && t.status <= 399 &&
                           !t.HeaderValue("Location", false).empty();
  const bool finalAnswer =
      t.headersDone && t.status >= 200 && !(redirecting && IsRedirectStatus(t.status));
  if (code != CURLE_OK) result.error = TransferError(code, t, redirecting);
  // A transfer that failed before the final answer's body began yields nothing; one that failed
  // while reading the body keeps what arrived.
  if (code != CURLE_OK && !finalAnswer) return result;
  for (const HeaderField& field : t.headers) {
    if (!EqualsIgnoreCase(field.name, "Set-Cookie")) continue;
    if (!result.cookies.empty()) result.cookies += "\r\n";
    result.cookies += field.value;
  }
  MakeText(t, exchange.limits, result);
  return result;
}

void RunExchange(const std::shared_ptr<PendingExchange>& exchange) {
  HttpResult result;
  {
    LiveEntry entry(*exchange);
    if (exchange->cancelled.load()) {
      result = Failed(HttpErrorCode::kCancelled);
    } else {
      try {
        result = Perform(*exchange);
      } catch (...) {  // out of memory: the exchange fails like any other
        result = Failed(HttpErrorCode::kReadFailed, "out of memory");
      }
    }
  }
  {
    std::lock_guard lock(exchange->mutex);
    if (!exchange->abandoned) exchange->result = std::move(result);
  }
  exchange->completion.Signal();
}

// True when the waiter gave up because the wait limit passed rather than for a reason of its
// own. Measured here, since Waiter::Wait only says that it gave up; coarse timers (the window's)
// may end a wait up to 5% early.
bool WaitLimitPassed(Clock::time_point start, std::chrono::milliseconds limit) {
  return Clock::now() - start >= limit - limit / 20;
}

}  // namespace

std::shared_ptr<PendingExchange> StartHttpRequest(HttpRequestInput input,
                                                  const HttpLimits& limits) {
  TheCookieShare();  // libcurl's global set-up, once, before any worker runs
  auto exchange = std::make_shared<PendingExchange>(std::move(input), limits);
  try {
    TheWorkers().Run([exchange] { RunExchange(exchange); });
  } catch (...) {  // no thread: the exchange fails at once
    {
      std::lock_guard lock(exchange->mutex);
      exchange->result.error = Error(HttpErrorCode::kCancelled, "no worker thread could start");
    }
    exchange->completion.Signal();
  }
  return exchange;
}

HttpResult AwaitHttpRequest(const std::shared_ptr<PendingExchange>& exchange, Waiter& waiter) {
  if (!exchange) return Failed(HttpErrorCode::kCancelled);
  const auto start = Clock::now();
  const bool done = waiter.Wait(exchange->completion, exchange->limits.waitLimit);
  {
    std::lock_guard lock(exchange->mutex);
    if (done && !exchange->abandoned && !exchange->taken) {
      exchange->taken = true;
      return std::move(exchange->result);
    }
    exchange->abandoned = true;
    exchange->result = HttpResult{};
  }
  if (done) return Failed(HttpErrorCode::kCancelled, "result already taken or abandoned");
  Cancel(*exchange);  // let the worker end soon; its result goes nowhere
  if (WaitLimitPassed(start, exchange->limits.waitLimit))
    return Failed(HttpErrorCode::kTimedOut, "wait limit passed");
  return Failed(HttpErrorCode::kCancelled, "the wait was given up");
}

HttpResult HttpRequest(HttpRequestInput input, Waiter& waiter, const HttpLimits& limits) {
  return AwaitHttpRequest(StartHttpRequest(std::move(input), limits), waiter);
}

const char* DefaultMessage(HttpErrorCode code) {
  switch (code) {
    case HttpErrorCode::kNone:
      return "";
    case HttpErrorCode::kAddressRefused:
      return "address refused";
    case HttpErrorCode::kHostNotFound:
      return "host not found";
    case HttpErrorCode::kConnectRefused:
      return "connect refused";
    case HttpErrorCode::kTimedOut:
      return "timed out";
    case HttpErrorCode::kTlsRefused:
      return "TLS refused";
    case HttpErrorCode::kTooManyRedirects:
      return "too many redirects";
    case HttpErrorCode::kRedirectRefused:
      return "redirect refused";
    case HttpErrorCode::kOverSizeCap:
      return "over a size cap";
    case HttpErrorCode::kReadFailed:
      return "read failed";
    case HttpErrorCode::kCancelled:
      return "cancelled";
  }
  return "";
}

void CancelAllHttpRequests() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  for (PendingExchange* exchange : registry.live) {
    exchange->cancelled = true;
    if (exchange->multi != nullptr) curl_multi_wakeup(exchange->multi);
  }
}

}  // namespace brevimo
