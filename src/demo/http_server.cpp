// The HTTP server of the demo services. Listeners hand their connections to the serving threads
// in turn, each thread running an io_context of its own; a connection then stays on its thread,
// so it needs no strand and no thread hand-over. Each connection is a coroutine: it reads a
// header block within the header time limit and size cap, then the body within its own,
// answers (a HEAD as the GET of the same target, without the body), and goes on while the client
// keeps the connection alive. A watchdog beside it closes the connection when a time limit passes
// (see Connection). Refused requests get their status and a closed connection; what they sent
// beyond is never buffered.
#include "http_server.h"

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
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "answers/services.h"
#include "serving_thread.h"
#include "text/bytes.h"

namespace brevimo::demo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;  // request line and header fields
constexpr std::uint64_t kBodyLimit = 64 * 1024;
constexpr auto kBodyTimeout = 10s;
constexpr auto kWriteTimeout = 10s;
// After a refusal the rest of what the client sends is read and dropped for a moment, so that
// closing does not reset the connection before the client has read the answer.
constexpr auto kDrainTime = 500ms;
constexpr std::size_t kDrainBytes = 1 << 20;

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
    Request request = parser.release();
    // HEAD is answered as GET would be, status and header fields alike, without the body.
    const bool head = request.method() == http::verb::head;
    if (head) request.method(http::verb::get);
    // Only a delay or a limit needs to know before Handle whether this is a shortening request.
    const bool shortening =
        (options.delay.count() > 0 || options.linkDelay.count() > 0 || service.Limited()) &&
        service.ShorteningValue(request).has_value();
    const bool admitted = !shortening || service.Admit();
    const std::chrono::milliseconds delay = shortening ? options.delay : options.linkDelay;
    if (admitted && delay.count() > 0) {
      connection.NoDeadline();
      asio::steady_timer timer(connection.socket().get_executor(), delay);
      co_await timer.async_wait(kNoThrow);
    }
    Response response = admitted ? service.Handle(request) : service.Refused();
    if (admitted && shortening) service.Done();
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    const std::string headText = HeadOf(response);
    const std::array<asio::const_buffer, 2> bytes{
        asio::buffer(headText), head ? asio::const_buffer() : asio::buffer(response.body())};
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
asio::awaitable<void> Accept(const Service& service, const DemoOptions& options,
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

struct HttpServer::Impl {
  explicit Impl(const DemoOptions& demoOptions)
      : options(demoOptions), threads(ServingThreadCount()) {}

  DemoOptions options;
  ServingThreads threads;  // stopped before the options go: its connections use them
  struct Waiting {
    tcp::acceptor acceptor;
    const Service* service;
  };
  std::vector<Waiting> listeners;  // bound, not yet accepting
};

HttpServer::HttpServer(const DemoOptions& options) : impl_(std::make_unique<Impl>(options)) {}

HttpServer::~HttpServer() = default;

std::expected<void, std::string> HttpServer::Listen(int port, const Service& service) {
  tcp::acceptor acceptor(impl_->threads.First());
  const tcp::endpoint at(asio::ip::make_address(kLoopback), static_cast<unsigned short>(port));
  if (const beast::error_code ec = BindAndListen(acceptor, at)) {
    return std::unexpected("cannot listen on " + std::string(kLoopback) + ":" +
                           std::to_string(port) + ": " + Reason(ec));
  }
  impl_->listeners.push_back({std::move(acceptor), &service});
  return {};
}

void HttpServer::Run() {
  for (auto& [acceptor, service] : impl_->listeners) {
    asio::co_spawn(impl_->threads.First(),
                   Accept(*service, impl_->options, impl_->threads, std::move(acceptor)),
                   asio::detached);
  }
  impl_->listeners.clear();
  impl_->threads.Run();
}

}  // namespace brevimo::demo
