// ScriptedServer: a raw-socket HTTP peer on 127.0.0.1 for tests.
//
// It accepts connections on an ephemeral loopback port, reads one request per connection (head
// through the blank line, then Content-Length bytes of body; only the first read when the first
// byte cannot begin a request line, as with a TLS handshake), records its exact bytes, and hands
// the connection to the test's script, which answers with whatever bytes it likes: canned,
// malformed, trickled, endless, or a connection reset. Each connection runs on its own thread;
// Stop() (or the destructor) ends the scripts' waits and sends at once and joins every thread.
// Portable: POSIX sockets on Linux, Winsock on Windows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brevimo::test {

// A socket: a file descriptor on POSIX, a SOCKET on Windows.
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};

struct RecordedRequest {
  std::string raw;                       // every byte received, in order
  std::string requestLine;               // without its CR LF
  std::vector<std::string> headerLines;  // in order, without CR LF
  std::string body;
  bool complete = false;  // head and declared body arrived in full

  // The value of the first header of that name (ASCII case folded), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class ScriptedConnection {
 public:
  ScriptedConnection(SocketHandle fd, const std::atomic<bool>& stopping, RecordedRequest request)
      : fd_(fd), stopping_(stopping), request_(std::move(request)) {}

  const RecordedRequest& request() const { return request_; }
  // Sends every byte; false when the peer is gone or the server stops.
  bool Send(std::string_view bytes);
  // Sends in pieces of `piece` bytes with `pause` between them.
  bool Trickle(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause);
  // Sleeps; false (early) when the server stops.
  bool Sleep(std::chrono::milliseconds duration);
  // Waits until the peer closes the connection (true) or `limit` passes (false); data the peer
  // sends meanwhile is read and dropped.
  bool WaitForPeerClose(std::chrono::milliseconds limit);
  // Aborts the connection with a TCP reset; later sends fail.
  void Reset();

 private:
  SocketHandle fd_;
  const std::atomic<bool>& stopping_;
  RecordedRequest request_;
  bool reset_ = false;
};

using Script = std::function<void(ScriptedConnection&)>;

class ScriptedServer {
 public:
  explicit ScriptedServer(Script script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  bool ok() const { return listenFd_ != kNoSocket; }
  int port() const { return port_; }
  std::string Url(std::string_view path = "/") const;
  std::vector<RecordedRequest> Requests() const;
  void Stop();

 private:
  void AcceptLoop();
  void Serve(SocketHandle fd);

  Script script_;
  SocketHandle listenFd_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<RecordedRequest> requests_;
};

// A complete answer: status line, the given header lines (each ending in CR LF), then
// Content-Length and "Connection: close", the blank line and the body.
std::string CannedResponse(int status, std::string_view headerLines, std::string_view body);

// A loopback port that nothing listens on, the same one for the whole process: a socket stays
// bound to it without listening, so connections to it are refused and no server started later
// can be given the same number.
int ClosedPort();

// The raw answer, head and body, that 127.0.0.1:port gives to `request` sent whole on a
// connection of its own, read until the peer closes; empty when nothing could be sent.
std::string RawExchange(int port, std::string_view request);

// The body in HTTP/1.1 chunked transfer coding, in chunks of at most `piece` bytes.
std::string Chunked(std::string_view body, std::size_t piece = 4096);

}  // namespace brevimo::test
