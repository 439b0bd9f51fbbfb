// Twelve Beast/Asio listeners sharing one store of short codes, served by a few threads, each
// running an io_context of its own. The listeners hand their connections to the threads in
// turn; a connection then stays on its thread, so it needs no strand and no thread hand-over.
// Each connection is a coroutine: it reads a header block within the header time limit and size
// cap, then the body within its own, answers, and goes on while the client keeps the connection
// alive. A watchdog beside it closes the connection when a time limit passes (see Connection).
// Refused requests get their status and a closed connection; what they sent beyond is never
// buffered.
#include "demo/demo_services.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "demo/public_standins.h"
#include "serving_thread.h"
#include "text/bytes.h"

namespace brevimo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr const char* kLoopback = "127.0.0.1";
constexpr std::uint32_t kHeaderLimit = 16 * 1024;  // request line and header fields
constexpr std::uint64_t kBodyLimit = 64 * 1024;
constexpr auto kBodyTimeout = 10s;
constexpr auto kWriteTimeout = 10s;
// After a refusal the rest of what the client sends is read and dropped for a moment, so that
// closing does not reset the connection before the client has read the answer.
constexpr auto kDrainTime = 500ms;
constexpr std::size_t kDrainBytes = 1 << 20;

// The long addresses under their short codes, oldest dropped past the count or byte bound.
// Codes are the counter's values spread over six base-62 digits by a multiplication that is
// one-to-one modulo 62^6, so they never repeat.
class CodeStore {
 public:
  void SetBounds(std::size_t maxCodes, std::size_t maxBytes) {
    std::lock_guard lock(mutex_);
    maxCodes_ = maxCodes;
    maxBytes_ = maxBytes;
  }

  std::string Add(std::string address) {
    std::lock_guard lock(mutex_);
    const std::uint64_t spread = (++counter_ * 2654435761ULL) % kCodeSpace;
    std::string code = Base62(spread);
    bytes_ += address.size();
    addresses_[code] = std::move(address);
    order_.push_back(code);
    // The newest stays even when it alone passes the byte bound.
    while (order_.size() > 1 && (order_.size() > maxCodes_ || bytes_ > maxBytes_)) {
      const auto oldest = addresses_.find(order_.front());
      bytes_ -= oldest->second.size();
      addresses_.erase(oldest);
      order_.pop_front();
    }
    return code;
  }

  std::optional<std::string> Find(const std::string& code) const {
    std::lock_guard lock(mutex_);
    const auto it = addresses_.find(code);
    if (it == addresses_.end()) return std::nullopt;
    return it->second;
  }

 private:
  static constexpr std::uint64_t kCodeSpace = 56'800'235'584ULL;  // 62^6

  static std::string Base62(std::uint64_t value) {
    static constexpr char kDigits[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string code(6, '0');
    for (int i = 5; i >= 0; --i) {
      code[i] = kDigits[value % 62];
      value /= 62;
    }
    return code;
  }

  mutable std::mutex mutex_;
  std::uint64_t counter_ = 0;
  std::size_t maxCodes_ = 0;
  std::size_t maxBytes_ = 0;
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, std::string> addresses_;
  std::deque<std::string> order_;  // oldest first
};

bool HasScheme(std::string_view address) {
  return StartsWithIgnoringCase(address, "http://") || StartsWithIgnoringCase(address, "https://");
}

std::string WithoutScheme(std::string_view address) {
  if (StartsWithIgnoringCase(address, "http://")) return std::string(address.substr(7));
  if (StartsWithIgnoringCase(address, "https://")) return std::string(address.substr(8));
  return std::string(address);
}

// `text` with '+' as a space and each %XX as its byte; a '%' without two hex digits stays.
std::string FormDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
               HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The decoded value of the first field called `name` in `fields` (a query or form body): the
// fields split at '&', each at its first '='. A field without '=' has the empty value.
std::optional<std::string> FormValue(std::string_view fields, std::string_view name) {
  for (;;) {
    const std::size_t amp = fields.find('&');
    const std::string_view field = fields.substr(0, amp);
    const std::size_t equals = field.find('=');
    if (FormDecode(field.substr(0, equals)) == name) {
      return FormDecode(equals == std::string_view::npos ? "" : field.substr(equals + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    fields.remove_prefix(amp + 1);
  }
}

// A JSON string's content; with `escapeSlashes` the slashes stand as "\/" the way PHP writes them.
std::string JsonEscape(std::string_view text, bool escapeSlashes) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += escapeSlashes ? "\\/" : "/";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          AppendHexByte(out, c, kLowerHexDigits);
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// The name the client used for this service, when it looks like a plain host[:port].
std::string HostOf(const Request& request, int port) {
  const std::string_view host = request[http::field::host];
  bool plain = !host.empty();
  for (const unsigned char c : host) {
    const bool ok = IsAsciiAlnum(static_cast<char>(c)) || c == '.' || c == '-' || c == ':' ||
                    c == '[' || c == ']';
    if (!ok) plain = false;
  }
  return plain ? std::string(host) : std::string(kLoopback) + ":" + std::to_string(port);
}

Response Reply(http::status status, std::string_view contentType, std::string body) {
  Response response(status, 11);
  response.set(http::field::content_type, contentType);
  response.body() = std::move(body);
  return response;
}

struct Shortened {
  std::string host;  // the service's host as the client named it
  std::string code;
  std::string link;  // "http://" + host + "/" + code
  std::string address;
};

// One service's answer for a stored address.
Response Answer(int number, const Shortened& s) {
  const std::string& link = s.link;
  const auto ok = [](std::string_view contentType, std::string body) {
    return Reply(http::status::ok, contentType, std::move(body));
  };
  switch (number) {
    case 1:
      return ok("text/html",
                "<html><head><title>Shorten</title></head><body>\n<p><b>Short url</b>: <a "
                "id=\"statlink\" href=\"" +
                    link + "\">" + link + "</a></p>\n</body></html>\n");
    case 2:
      return ok("text/plain", s.host + "/" + s.code);
    case 3:
      return ok("text/html", "<html><body>\n<form><input type=\"text\" name=\"short\" value=\"" +
                                 link + "\" readonly></form>\n</body></html>\n");
    case 4:
      return ok("text/html", "<html><body>\n<p>Your short link: <strong id=\"shortUrl\">" + link +
                                 "</strong></p>\n</body></html>\n");
    case 5:
      return ok("application/json",
                "{\"tinyurl\":\"" + JsonEscape(link, true) + "\",\"status\":1}");
    case 6:
      return ok("text/html",
                "<html><body>\n<form><TEXTAREA class=\"url\" id=\"url\" cols=60 name=js_1 rows=2 "
                "wrap=virtual type=hidden>" +
                    link + "</textarea></form>\n</body></html>\n");
    case 7:
      return ok("text/plain", link);
    case 8:
      return ok("text/html",
                "<html><body>\n<form><input type=\"text\" class=\"tb\" id=\"short_url\" value=\"" +
                    link +
                    "\" onselect=\"select_text();\" onclick=\"select_text();\" "
                    "readonly=\"readonly\"/></form>\n</body></html>\n");
    case 9:
      return ok("text/html; charset=utf-8",
                "<html><head><meta charset=\"utf-8\"></head><body>\n<p>短网址已生成</p>\n<input "
                "type=\"text\" id=\"short_url_input\" value=\"" +
                    link +
                    "\" title=\"需要查询点击评论次数及详情的短网址\" readonly>\n</body></html>\n");
    case 10:
      return ok("application/json", "{\"status_code\": \"200\", \"data\": {\"url\": \"" +
                                        JsonEscape(link, false) + "\", \"long_url\": \"http://" +
                                        JsonEscape(WithoutScheme(s.address), false) + "\"}}");
    case 11:
      return ok("text/html", "<html><body>\n<div class=\"indent\"><b>" + link +
                                 "</b><div id=\"success\"></div><br><small>preview "
                                 "enabled</small></div>\n</body></html>\n");
    case 12:
      return ok("text/html",
                "<html><body>\n<div id=\"content\"><p class=\"ok\"><FORM id=\"fcopy\" action=\"\" "
                "method=post name=form1><TEXTAREA cols=60 name=js_1 rows=3 wrap=VIRTUAL "
                "type=hidden>" +
                    link + "</textarea></form></p></div>\n</body></html>\n");
    default:
      return Reply(http::status::not_found, "text/plain", "not found\n");
  }
}

struct Route {
  bool post;
  const char* path;
  const char* parameter;
};

constexpr Route kRoutes[kServiceCount] = {
    {true, "/", "url"},
    {false, "/addplain", "url"},
    {true, "/", "url"},
    {false, "/", "url"},
    {true, "/create.php", "url"},
    {false, "/", "url"},
    {true, "/short/", "url"},
    {true, "/create.php", "url"},
    {true, "/shorturl.php", "url"},
    {true, "/api/shorten", "input_url"},
    {false, "/create.php", "url"},
    {false, "/index.php", "url"},
};

// A short code's form: ASCII letters and digits.
bool IsCode(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsAsciiAlnum(c)) return false;
  }
  return true;
}

// One of the twelve, or with `publicIndex` a public service's stand-in (public_standins.h):
// what it answers to a request.
class Service {
 public:
  Service(int number, int port, CodeStore& store, int publicIndex = -1)
      : number_(number),
        port_(port),
        publicIndex_(publicIndex),
        route_(publicIndex < 0 ? kRoutes[number - 1] : PublicRoute(publicIndex)),
        store_(store) {}

  // The shortening form or query, when `request` is one; nullopt for any other request.
  std::optional<std::string> ShorteningValue(const Request& request) const {
    const auto [path, query] = SplitTarget(request.target());
    if (path != route_.path) return std::nullopt;
    if (route_.post && request.method() == http::verb::post) {
      auto value = FormValue(query, route_.parameter);
      return value ? value : FormValue(request.body(), route_.parameter).value_or("");
    }
    if (route_.post || request.method() != http::verb::get) return std::nullopt;
    auto value = FormValue(query, route_.parameter);
    // The form page on "/" shows the index when no address was given.
    if (!value && path != "/") return "";
    return value;
  }

  Response Handle(const Request& request) const {
    if (auto address = ShorteningValue(request)) return Shorten(request, *address);
    const std::string_view path = SplitTarget(request.target()).first;
    if (request.method() == http::verb::get && path == "/") {
      return Reply(http::status::ok, "text/html",
                   "<html><body><p>Brevimo demo service " + std::to_string(number_) +
                       "</p></body></html>\n");
    }
    if (request.method() == http::verb::get && IsCode(path.substr(1))) {
      const auto address = store_.Find(std::string(path.substr(1)));
      if (!address) return Reply(http::status::not_found, "text/plain", "unknown short link\n");
      Response redirect = Reply(http::status::moved_permanently, "text/plain", "");
      redirect.set(http::field::location, RedirectTarget(*address));
      return redirect;
    }
    return Reply(http::status::not_found, "text/plain", "not found\n");
  }

 private:
  static std::pair<std::string_view, std::string_view> SplitTarget(std::string_view target) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return {target, {}};
    return {target.substr(0, question), target.substr(question + 1)};
  }

  static Route PublicRoute(int index) {
    const PublicStandIn& standIn = kPublicStandIns[index];
    return {standIn.post, standIn.path, standIn.parameter};
  }

  Response Shorten(const Request& request, const std::string& address) const {
    if (publicIndex_ >= 0) {
      return PublicAnswer(publicIndex_, address, [&] {
        return "http://" + HostOf(request, port_) + "/" + store_.Add(address);
      });
    }
    if (WithoutScheme(address).empty() || HasControlByte(address)) {
      return Reply(http::status::bad_request, "text/plain",
                   "no usable address in '" + std::string(route_.parameter) + "'\n");
    }
    Shortened s;
    s.host = HostOf(request, port_);
    s.address = address;
    s.code = store_.Add(address);
    s.link = "http://" + s.host + "/" + s.code;
    return Answer(number_, s);
  }

  int number_;
  int port_;
  int publicIndex_;
  Route route_;
  CodeStore& store_;
};

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The status that refuses a request whose reading failed with `ec`; none when the client went
// away or took too long (the connection is already closed then).
std::optional<http::status> Refusal(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == beast::http::make_error_code(http::error::bad_method).category()) {
    return http::status::bad_request;
  }
  return std::nullopt;
}

// A connection's socket and its deadline: the watchdog (Watch, running beside the connection's
// coroutine on the same thread) closes the socket once the deadline passes, which ends the read
// or write in progress with an error. Moving the deadline later touches no timer: the watchdog
// sleeps until the deadline it last saw and, woken, sleeps again until the current one. So a
// request of a busy connection costs no timer operation; only a deadline moved earlier than the
// one the watchdog sleeps for wakes it.
class Connection {
 public:
  using Clock = asio::steady_timer::clock_type;

  explicit Connection(tcp::socket socket)
      : socket_(std::move(socket)), watchdog_(socket_.get_executor()) {}

  tcp::socket& socket() { return socket_; }

  // The next reads and writes must end within `limit` from now.
  void Within(Clock::duration limit) {
    deadline_ = Clock::now() + limit;
    if (deadline_ < watchdog_.expiry()) watchdog_.expires_at(deadline_);  // wakes the watchdog
  }
  // No deadline until the next Within: the connection waits on a timer of its own.
  void NoDeadline() { deadline_ = Clock::time_point::max(); }

  asio::awaitable<void> Watch() {
    while (socket_.is_open()) {
      watchdog_.expires_at(deadline_);
      co_await watchdog_.async_wait(kNoThrow);
      if (socket_.is_open() && Clock::now() >= deadline_) Close();
    }
  }

  void Close() {
    beast::error_code ignored;
    socket_.close(ignored);
    watchdog_.cancel();
  }

 private:
  tcp::socket socket_;
  asio::steady_timer watchdog_;  // its expiry: the deadline the watchdog sleeps for
  Clock::time_point deadline_ = Clock::time_point::max();
};

// Answers `status`, stops sending and drops what the client still sends for a moment.
asio::awaitable<void> Refuse(Connection& connection, http::status status) {
  Response response =
      Reply(status, "text/plain", std::string(http::obsolete_reason(status)) + "\n");
  response.keep_alive(false);
  response.prepare_payload();
  connection.Within(kWriteTimeout);
  auto [failed, unused] = co_await http::async_write(connection.socket(), response, kNoThrow);
  if (failed) co_return;
  beast::error_code ignored;
  connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
  connection.Within(kDrainTime);
  char sink[16 * 1024];
  for (std::size_t drained = 0; drained < kDrainBytes;) {
    auto [gone, n] = co_await connection.socket().async_read_some(asio::buffer(sink), kNoThrow);
    if (gone) co_return;
    drained += n;
  }
}

// Reads one request: the header block within `headerTimeout`, the body within kBodyTimeout.
asio::awaitable<beast::error_code> ReadRequest(Connection& connection, beast::flat_buffer& buffer,
                                               http::request_parser<http::string_body>& parser,
                                               std::chrono::milliseconds headerTimeout) {
  tcp::socket& socket = connection.socket();
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  connection.Within(headerTimeout);
  auto [failed, unused] = co_await http::async_read_header(socket, buffer, parser, kNoThrow);
  if (failed || parser.is_done()) co_return failed;
  if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    http::response<http::empty_body> go(http::status::continue_, 11);
    connection.Within(kWriteTimeout);
    auto [notSent, unused2] = co_await http::async_write(socket, go, kNoThrow);
    if (notSent) co_return notSent;
  }
  // A body that came with the header block is parsed where it lies, without another read.
  while (!parser.is_done() && buffer.size() > 0) {
    beast::error_code ec;
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more || used == 0) break;
    if (ec) co_return ec;
  }
  if (parser.is_done()) co_return beast::error_code{};
  connection.Within(kBodyTimeout);
  auto [bodyFailed, unused3] = co_await http::async_read(socket, buffer, parser, kNoThrow);
  co_return bodyFailed;
}

// The status line and header fields of `response`, as Beast's serializer writes them. Written
// here so that an answer goes out as one gathered write of two buffers, without the serializer's
// layers of buffer views on the way: the demo services answer tens of thousands of requests a
// second in a batch.
std::string HeadOf(const Response& response) {
  std::string_view reason = response.reason();
  if (reason.empty()) reason = http::obsolete_reason(response.result());
  std::string head = response.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head.append(std::to_string(response.result_int())).append(" ").append(reason).append("\r\n");
  for (const auto& field : response) {
    head.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
  }
  head.append("\r\n");
  return head;
}

// Serves one connection until the client closes it, stops keeping it alive or is refused.
asio::awaitable<void> Serve(const Service& service, const DemoOptions& options,
                            Connection& connection) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    if (const auto failed =
            co_await ReadRequest(connection, buffer, parser, options.headerTimeout)) {
      if (const auto status = Refusal(failed)) co_await Refuse(connection, *status);
      co_return;
    }
    const Request request = parser.release();
    if (options.delay.count() > 0 && service.ShorteningValue(request)) {
      connection.NoDeadline();
      asio::steady_timer timer(connection.socket().get_executor(), options.delay);
      co_await timer.async_wait(kNoThrow);
    }
    Response response = service.Handle(request);
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    const std::string head = HeadOf(response);
    const std::array<asio::const_buffer, 2> bytes{asio::buffer(head),
                                                  asio::buffer(response.body())};
    connection.Within(kWriteTimeout);
    auto [failed, unused] = co_await asio::async_write(connection.socket(), bytes, kNoThrow);
    if (failed || !response.keep_alive()) break;
  }
  beast::error_code ignored;
  connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// A connection's coroutine and its watchdog; the connection closes when the coroutine ends.
void Spawn(const Service& service, const DemoOptions& options, tcp::socket socket) {
  const auto executor = socket.get_executor();
  auto connection = std::make_shared<Connection>(std::move(socket));
  asio::co_spawn(executor, connection->Watch(), [connection](std::exception_ptr) {});
  asio::co_spawn(
      executor,
      [](const Service& service, const DemoOptions& options,
         std::shared_ptr<Connection> connection) -> asio::awaitable<void> {
        struct CloseAtEnd {  // however the coroutine ends, so that the watchdog ends too
          Connection& connection;
          ~CloseAtEnd() { connection.Close(); }
        } closer{*connection};
        co_await Serve(service, options, *connection);
      }(service, options, connection),
      asio::detached);
}

// The io_contexts of the serving threads, one each, taken in turn for new connections.
class ServingThreads {
 public:
  explicit ServingThreads(int count) {
    for (int i = 0; i < count; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      // A thread whose connections have all ended waits for the next one.
      idle_.push_back(asio::make_work_guard(*contexts_.back()));
    }
  }
  ~ServingThreads() { Stop(); }

  asio::io_context& First() { return *contexts_.front(); }
  asio::io_context& Next() { return *contexts_[next_++ % contexts_.size()]; }

  void Run() {
    for (auto& context : contexts_) {
      threads_.emplace_back([&io = *context] { io.run(); });
      YieldToRunningThreadsOnWakeUp(threads_.back());
    }
  }
  void Stop() {
    for (auto& context : contexts_) context->stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idle_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

// Two serving threads at least, so that one busy connection does not hold up the others; more
// on larger machines, up to four.
int ServingThreadCount() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
}

// Accepts connections, each onto the next serving thread, until the acceptor is closed.
asio::awaitable<void> Listen(const Service& service, const DemoOptions& options,
                             ServingThreads& threads, tcp::acceptor acceptor) {
  for (;;) {
    auto [failed, socket] = co_await acceptor.async_accept(threads.Next(), kNoThrow);
    if (failed == asio::error::operation_aborted) co_return;
    if (failed) {  // e.g. out of file descriptors: try again shortly rather than spin
      asio::steady_timer pause(acceptor.get_executor(), 50ms);
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    Spawn(service, options, std::move(socket));
  }
}

// Opens, binds and listens on `at`. Another program's listener on the port is an error: on
// POSIX systems SO_REUSEADDR only lets a port in TIME_WAIT be bound again; on Windows it would
// let two listeners share the port, so there the address is claimed exclusively instead.
beast::error_code BindAndListen(tcp::acceptor& acceptor, const tcp::endpoint& at) {
  beast::error_code ec;
  acceptor.open(at.protocol(), ec);
#if defined(_WIN32)
  using ExclusiveAddressUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  if (!ec) acceptor.set_option(ExclusiveAddressUse(true), ec);
#else
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

// The system's reason, beginning in lower case to follow a colon.
std::string Reason(const beast::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = AsciiLower(text[0]);
  return text;
}

}  // namespace

std::string RedirectTarget(std::string_view address) {
  std::string full = HasScheme(address) ? std::string(address) : "http://" + std::string(address);
  const std::size_t hostStart = full.find("://") + 3;
  const std::size_t hostEnd = std::min(full.find_first_of("/?#", hostStart), full.size());
  static constexpr std::string_view kKept =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?@!$&'()*+,;=";
  std::string out;
  bool inFragment = false;
  for (std::size_t i = 0; i < full.size(); ++i) {
    const char c = full[i];
    const bool escape = c == '%' && i + 2 < full.size() && HexDigitValue(full[i + 1]) >= 0 &&
                        HexDigitValue(full[i + 2]) >= 0;
    const bool bracketInHost = (c == '[' || c == ']') && i >= hostStart && i < hostEnd;
    const bool firstHash = c == '#' && !inFragment;
    if (kKept.find(c) != std::string_view::npos || escape || bracketInHost || firstHash) {
      out += c;
    } else {
      out += '%';
      AppendHexByte(out, static_cast<unsigned char>(c));
    }
    if (c == '#') inFragment = true;
  }
  return out;
}

struct DemoServices::Impl {
  CodeStore store;
  std::vector<std::unique_ptr<Service>> services;
  // Destroyed first: its pending connections use the rest.
  std::unique_ptr<ServingThreads> threads;
};

DemoServices::DemoServices(DemoOptions options)
    : options_(options), impl_(std::make_unique<Impl>()) {
  impl_->store.SetBounds(options_.maxCodes, options_.maxStoredBytes);
}

DemoServices::~DemoServices() { Stop(); }

std::string DemoServices::Host(int number) const {
  return std::string(kLoopback) + ":" + std::to_string(options_.portBase + number);
}

Settings DemoServices::PointSettings(Settings base) const {
  for (int n = 1; n <= kServiceCount; ++n) base.hosts[n - 1] = Host(n);
  return base;
}

std::string DemoServices::ConfigText() const {
  std::string text =
      "; brevimo-demo-services on 127.0.0.1, port base " + std::to_string(options_.portBase) + "\n";
  for (int n = 1; n <= kServiceCount; ++n) {
    text += "[service" + std::to_string(n) + "]\nhost = " + Host(n) + "\n";
  }
  return text;
}

std::optional<std::string> DemoServices::LongAddress(const std::string& code) const {
  return impl_->store.Find(code);
}

bool DemoServices::Start(std::string* error) {
  if (impl_->threads) return true;
  auto threads = std::make_unique<ServingThreads>(ServingThreadCount());
  asio::io_context& io = threads->First();
  std::vector<tcp::acceptor> acceptors;
  // The twelve, then the public services' stand-ins.
  for (int n = 1; n <= kServiceCount + kPublicStandInCount; ++n) {
    const bool builtIn = n <= kServiceCount;
    const int port = builtIn ? options_.portBase + n
                             : PublicStandInPort(options_.portBase, n - kServiceCount - 1);
    acceptors.emplace_back(io);
    const tcp::endpoint at(asio::ip::make_address(kLoopback), static_cast<unsigned short>(port));
    if (const beast::error_code ec = BindAndListen(acceptors.back(), at)) {
      if (error != nullptr) {
        const std::string name =
            builtIn ? std::to_string(n) : kPublicStandIns[n - kServiceCount - 1].name;
        *error = "service " + name + ": cannot listen on " + std::string(kLoopback) + ":" +
                 std::to_string(port) + ": " + Reason(ec);
      }
      impl_->services.clear();
      return false;  // the acceptors bound so far close with `acceptors`
    }
    const int publicIndex = builtIn ? -1 : n - kServiceCount - 1;
    impl_->services.push_back(std::make_unique<Service>(n, port, impl_->store, publicIndex));
  }
  for (std::size_t i = 0; i < acceptors.size(); ++i) {
    asio::co_spawn(io, Listen(*impl_->services[i], options_, *threads, std::move(acceptors[i])),
                   asio::detached);
  }
  impl_->threads = std::move(threads);
  impl_->threads->Run();
  return true;
}

void DemoServices::Stop() {
  if (!impl_->threads) return;
  impl_->threads->Stop();
  impl_->threads.reset();  // ends every listener and connection still pending
  impl_->services.clear();
}

std::unique_ptr<DemoServices> DemoServices::StartOnFreePorts(std::chrono::milliseconds delay) {
  DemoOptions options;
  options.delay = delay;
  return StartOnFreePorts(options);
}

std::unique_ptr<DemoServices> DemoServices::StartOnFreePorts(const DemoOptions& options) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> base(20000, 60000);
  for (int attempt = 0; attempt < 50; ++attempt) {
    DemoOptions chosen = options;
    chosen.portBase = base(random);
    auto services = std::make_unique<DemoServices>(chosen);
    if (services->Start()) return services;
  }
  return nullptr;
}

}  // namespace brevimo
