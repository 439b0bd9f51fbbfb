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
constexpr std::size_t kMaxPathAndQueryLength = 2048;
constexpr std::size_t kMaxUserOrPasswordLength = 128;
constexpr std::size_t kMaxHeaderBlockBytes = std::size_t{1} << 20;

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

// Canonicalises the URL: unsafe bytes escaped, then libcurl's URL parser splits and normalises
// it. Yields the empty string for a URL that cannot be parsed, is not http or https, or passes
// the length limits.
std::string CanonicalUrl(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return {};
  if (curl_url_set(handle.get(), CURLUPART_URL, EscapeUnsafeBytes(url).c_str(), 0) != CURLUE_OK) {
    return {};
  }
  auto part = [&](CURLUPart which) -> std::string {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
    CurlString owned(raw);
    return owned.get();
  };
  std::string scheme = part(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return {};
  if (part(CURLUPART_HOST).size() > kMaxHostLength) return {};
  std::string pathAndQuery = part(CURLUPART_PATH);
  std::string query = part(CURLUPART_QUERY);
  if (!query.empty()) pathAndQuery += "?" + query;
  if (pathAndQuery.size() > kMaxPathAndQueryLength) return {};
  if (part(CURLUPART_USER).size() > kMaxUserOrPasswordLength ||
      part(CURLUPART_PASSWORD).size() > kMaxUserOrPasswordLength) {
    return {};
  }
  return part(CURLUPART_URL);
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

  bool connected = false;  // the stall clock runs once a connection stands
  Clock::time_point lastProgress = Clock::now();
  curl_off_t lastDown = -1, lastUp = -1;

  void Progress() { lastProgress = Clock::now(); }
  bool Stalled() const { return connected && Clock::now() - lastProgress >= stallTimeout; }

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
  if (t.rawHeaders.size() > kMaxHeaderBlockBytes) return 0;  // ends the transfer
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.Progress();
  const size_t room = t.maxBodyBytes - std::min(t.maxBodyBytes, t.body.size());
  if (n > room) {
    t.body.append(data, room);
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

int OnConnected(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.Progress();
  return CURL_PREREQFUNC_OK;
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Runs the exchange; writes nothing outside the returned value.
HttpResult Perform(PendingExchange& exchange) {
  HttpResult result;
  const HttpRequestInput& in = exchange.input;
  const HttpLimits& limits = exchange.limits;

  // URL and method.
  std::string_view urlView = in.url;
  std::size_t start = urlView.find_first_not_of(" \t\r\n\v\f");
  if (start == std::string_view::npos) return result;
  urlView.remove_prefix(start);
  if (HasControlByte(urlView)) return result;  // could add a header line through the Referer
  const std::string givenUrl(urlView);
  const std::string url = CanonicalUrl(givenUrl);
  if (url.empty()) return result;

  std::string method = in.method.empty() ? std::string("GET") : in.method;
  for (char& c : method) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (std::any_of(method.begin(), method.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u >= 0x7F;
      })) {
    return result;
  }
  const bool post = method == "POST";

  // Request headers: the defaults in their order, each unless the caller's lines name it.
  std::vector<std::string> extra;
  if (!SplitExtraHeaders(in.extraHeaders, extra)) return result;
  auto named = [&](std::string_view name) {
    return std::any_of(extra.begin(), extra.end(), [&](const std::string& line) {
      return EqualsIgnoreCase(HeaderName(line), name);
    });
  };
  std::vector<std::string> lines;
  if (!named("User-Agent"))
    lines.push_back("User-Agent: " + std::string(kUserAgentPrefix) + "Brevimo/" + kVersion);
  if (!named("Accept")) lines.push_back("Accept: " + std::string(kAccept));
  if (!named("Referer")) lines.push_back("Referer: " + givenUrl);
  if (!named("Accept-Language")) lines.push_back("Accept-Language: zh-cn");
  if (in.acceptCompressed && !named("Accept-Encoding"))
    lines.push_back("Accept-Encoding: gzip, deflate");
  if (post && !named("Content-Type"))
    lines.push_back("Content-Type: application/x-www-form-urlencoded");
  lines.insert(lines.end(), extra.begin(), extra.end());
  if (!named("Expect")) lines.push_back("Expect:");  // no "Expect: 100-continue"
  HeaderList headerList;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
    if (grown == nullptr) return result;
    headerList.release();
    headerList.reset(grown);
  }

  CookieShare* cookies = TheCookieShare();
  Transfer t(exchange, limits.maxBodyBytes, limits.stallTimeout);  // outlives the handle
  EasyHandle easy(curl_easy_init());
  if (!easy) return result;
  CURL* h = easy.get();

  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  const bool follow = (in.flags & kHttpNoRedirect) == 0;
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(limits.maxRedirects));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(in.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, in.body.data());
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // decoded below, by our own rules
  curl_easy_setopt(h, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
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
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnConnected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);

  // The transfer, driven here so that a cancel wakes it at once and the stall clock is checked
  // every few milliseconds rather than once a second.
  CURLcode code = CURLE_OK;
  {
    RegisteredMulti multi(exchange);
    if (multi.get() == nullptr) return result;
    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return result;
    const int pollMs =
        static_cast<int>(std::clamp<std::int64_t>(limits.stallTimeout.count() / 10, 5, 100));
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
    code = CURLE_OPERATION_TIMEDOUT;  // stalled, cancelled or the multi interface failed
    if (finished) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) code = msg->data.result;
      }
    }
    curl_multi_remove_handle(multi.get(), h);
  }
  if (exchange.cancelled.load()) return result;

  result.status = t.status;
  result.rawHeaders = t.rawHeaders;
  const bool finalAnswer =
      t.headersDone && t.status >= 200 &&
      !(follow && IsRedirectStatus(t.status) && !t.HeaderValue("Location", false).empty());
  // A transfer that failed before the final answer's body began yields nothing; one that failed
  // while reading the body keeps what arrived.
  if (code != CURLE_OK && !finalAnswer) return result;
  for (const HeaderField& field : t.headers) {
    if (!EqualsIgnoreCase(field.name, "Set-Cookie")) continue;
    if (!result.cookies.empty()) result.cookies += "\r\n";
    result.cookies += field.value;
  }

  // Content coding, character set, the cut at the first zero byte. Each step lets go of its
  // input before the next, so a capped answer is held at most twice at any moment.
  const std::string encoding = t.HeaderValue("Content-Encoding", true);
  std::string text;
  if (encoding == "gzip" || encoding == "deflate") {
    text = DecodeContent(encoding, t.body,
                         DecodeLimits{limits.maxDecodedBytes, limits.maxGzipMembers});
    std::string().swap(t.body);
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
  return result;
}

void RunExchange(const std::shared_ptr<PendingExchange>& exchange) {
  HttpResult result;
  {
    LiveEntry entry(*exchange);
    if (!exchange->cancelled.load()) {
      try {
        result = Perform(*exchange);
      } catch (...) {  // out of memory: the exchange fails like any other
        result = HttpResult{};
      }
    }
  }
  {
    std::lock_guard lock(exchange->mutex);
    if (!exchange->abandoned) exchange->result = std::move(result);
  }
  exchange->completion.Signal();
}

}  // namespace

std::shared_ptr<PendingExchange> StartHttpRequest(HttpRequestInput input,
                                                  const HttpLimits& limits) {
  TheCookieShare();  // libcurl's global set-up, once, before any worker runs
  auto exchange = std::make_shared<PendingExchange>(std::move(input), limits);
  try {
    TheWorkers().Run([exchange] { RunExchange(exchange); });
  } catch (...) {  // no thread: the exchange fails at once
    exchange->completion.Signal();
  }
  return exchange;
}

HttpResult AwaitHttpRequest(const std::shared_ptr<PendingExchange>& exchange, Waiter& waiter) {
  if (!exchange) return {};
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
  if (!done) Cancel(*exchange);  // let the worker end soon; its result goes nowhere
  return {};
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
