#include "support/scripted_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace brevimo::test {
namespace {

// The few calls whose names or error reporting differ between POSIX sockets and Winsock. Every
// socket here is non-blocking; waits go through poll.
#ifdef _WIN32
using socklen_t = int;
constexpr int kSendFlags = 0;
constexpr int kShutRead = SD_RECEIVE;

SocketHandle OpenSocket() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return kNoSocket;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}
SocketHandle AcceptSocket(SocketHandle listener) {
  SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}
void CloseSocket(SocketHandle s) { ::closesocket(static_cast<SOCKET>(s)); }
void MakeNonBlocking(SocketHandle s) {
  u_long on = 1;
  ::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on);
}
int Poll(SocketHandle s, short events, int ms, short* revents = nullptr) {
  WSAPOLLFD p{static_cast<SOCKET>(s), events, 0};
  int ready = ::WSAPoll(&p, 1, ms);
  if (revents != nullptr) *revents = p.revents;
  return ready;
}
bool Interrupted() { return WSAGetLastError() == WSAEINTR; }
bool WouldBlock() {
  const int e = WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAEINTR;
}
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutRead = SHUT_RD;

SocketHandle OpenSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? kNoSocket : static_cast<SocketHandle>(fd);
}
SocketHandle AcceptSocket(SocketHandle listener) {
  int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : static_cast<SocketHandle>(fd);
}
void CloseSocket(SocketHandle s) { ::close(static_cast<int>(s)); }
void MakeNonBlocking(SocketHandle s) {
  const int fd = static_cast<int>(s);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}
int Poll(SocketHandle s, short events, int ms, short* revents = nullptr) {
  pollfd p{static_cast<int>(s), events, 0};
  int ready = ::poll(&p, 1, ms);
  if (revents != nullptr) *revents = p.revents;
  return ready;
}
bool Interrupted() { return errno == EINTR; }
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
#endif

// The native handle as the socket calls take it.
auto Native(SocketHandle s) {
#ifdef _WIN32
  return static_cast<SOCKET>(s);
#else
  return static_cast<int>(s);
#endif
}

constexpr int kPollSliceMs = 20;
constexpr auto kRequestReadLimit = std::chrono::seconds(5);

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads one request: the head through CR LF CR LF, then Content-Length bytes.
RecordedRequest ReadRequest(SocketHandle fd, const std::atomic<bool>& stopping) {
  RecordedRequest request;
  const auto deadline = std::chrono::steady_clock::now() + kRequestReadLimit;
  std::size_t headEnd = std::string::npos;
  std::size_t wanted = std::string::npos;
  char buffer[16384];
  while (!stopping && std::chrono::steady_clock::now() < deadline) {
    if (headEnd != std::string::npos && request.raw.size() >= wanted) break;
    int ready = Poll(fd, POLLIN, kPollSliceMs);
    if (ready < 0 && !Interrupted()) break;
    if (ready <= 0) continue;
    auto n = ::recv(Native(fd), buffer, sizeof buffer, 0);
    if (n < 0 && WouldBlock()) continue;
    if (n <= 0) break;
    request.raw.append(buffer, static_cast<std::size_t>(n));
    // A peer whose first byte cannot begin a request line (a TLS handshake, say) goes to the
    // script at once.
    if (request.raw[0] < 'A' || request.raw[0] > 'Z') break;
    if (headEnd == std::string::npos) {
      headEnd = request.raw.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      std::string_view head(request.raw.data(), headEnd);
      std::size_t lineEnd = head.find("\r\n");
      request.requestLine = std::string(head.substr(0, lineEnd));
      std::size_t contentLength = 0;
      while (lineEnd != std::string_view::npos) {
        std::size_t next = head.find("\r\n", lineEnd + 2);
        std::string_view line =
            head.substr(lineEnd + 2, next == std::string_view::npos ? std::string_view::npos
                                                                    : next - lineEnd - 2);
        request.headerLines.emplace_back(line);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && SameName(line.substr(0, colon), "Content-Length"))
          contentLength = std::stoul(std::string(Trim(line.substr(colon + 1))));
        lineEnd = next;
      }
      wanted = headEnd + 4 + contentLength;
    }
  }
  if (headEnd != std::string::npos && request.raw.size() >= wanted) {
    request.complete = true;
    request.body = request.raw.substr(headEnd + 4, wanted - headEnd - 4);
  }
  return request;
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const std::string& line : headerLines) {
    std::size_t colon = line.find(':');
    if (colon != std::string::npos && SameName(std::string_view(line).substr(0, colon), name))
      return std::string(Trim(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headerLines.begin(), headerLines.end(), [&](const std::string& line) {
    std::size_t colon = line.find(':');
    return colon != std::string::npos && SameName(std::string_view(line).substr(0, colon), name);
  });
}

bool ScriptedConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping_ || reset_) return false;
    short revents = 0;
    int ready = Poll(fd_, POLLOUT, kPollSliceMs, &revents);
    if (ready < 0 && !Interrupted()) return false;
    if (ready <= 0) continue;
    if (revents & (POLLERR | POLLHUP)) return false;
    const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    auto n = ::send(Native(fd_), bytes.data(), piece, kSendFlags);
    if (n < 0) {
      if (WouldBlock()) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ScriptedConnection::Trickle(std::string_view bytes, std::size_t piece,
                                 std::chrono::milliseconds pause) {
  while (!bytes.empty()) {
    std::size_t n = std::min(piece, bytes.size());
    if (!Send(bytes.substr(0, n))) return false;
    bytes.remove_prefix(n);
    if (!bytes.empty() && !Sleep(pause)) return false;
  }
  return true;
}

bool ScriptedConnection::Sleep(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(kPollSliceMs), until - std::chrono::steady_clock::now()));
  }
  return !stopping_;
}

bool ScriptedConnection::WaitForPeerClose(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    int ready = Poll(fd_, POLLIN, kPollSliceMs);
    if (ready < 0 && !Interrupted()) return true;
    if (ready <= 0) continue;
    auto n = ::recv(Native(fd_), buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && !WouldBlock())) return true;
  }
  return false;
}

void ScriptedConnection::Reset() {
  linger option{1, 0};  // closing then sends RST instead of FIN
  ::setsockopt(Native(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
               sizeof option);
  ::shutdown(Native(fd_), kShutRead);
  reset_ = true;
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
  const SocketHandle fd = OpenSocket();
  if (fd == kNoSocket) return;
#ifndef _WIN32
  int on = 1;  // on Windows this would let another program take the port as well
  ::setsockopt(Native(fd), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(Native(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(Native(fd), 64) != 0 ||
      ::getsockname(Native(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseSocket(fd);
    return;
  }
  MakeNonBlocking(fd);
  listenFd_ = fd;
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() { Stop(); }

std::string ScriptedServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> ScriptedServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedServer::Stop() {
  stopping_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  for (std::thread& t : threads) t.join();
  if (listenFd_ != kNoSocket) {
    CloseSocket(listenFd_);
    listenFd_ = kNoSocket;
  }
}

void ScriptedServer::AcceptLoop() {
  while (!stopping_) {
    if (Poll(listenFd_, POLLIN, kPollSliceMs) <= 0) continue;
    const SocketHandle fd = AcceptSocket(listenFd_);
    if (fd == kNoSocket) continue;
    MakeNonBlocking(fd);
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ScriptedServer::Serve(SocketHandle fd) {
  RecordedRequest request = ReadRequest(fd, stopping_);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  ScriptedConnection connection(fd, stopping_, std::move(request));
  if (script_) script_(connection);
  CloseSocket(fd);
}

std::string CannedResponse(int status, std::string_view headerLines, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  out += headerLines;
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string Chunked(std::string_view body, std::size_t piece) {
  std::string out;
  while (!body.empty()) {
    std::size_t n = std::min(piece, body.size());
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out += body.substr(0, n);
    out += "\r\n";
    body.remove_prefix(n);
  }
  out += "0\r\n\r\n";
  return out;
}

int ClosedPort() {
  // The socket stays bound, never listening, for the life of the process: the port refuses
  // connections, and no server a test starts later can be given the same number.
  static const int port = [] {
    const SocketHandle fd = OpenSocket();
    if (fd == kNoSocket) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Native(fd), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(Native(fd), reinterpret_cast<sockaddr*>(&address), &length);
    return static_cast<int>(ntohs(address.sin_port));
  }();
  return port;
}

std::string RawExchange(int port, std::string_view request) {
  const SocketHandle fd = OpenSocket();
  if (fd == kNoSocket) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string answer;
  if (::connect(Native(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      const auto n = ::send(Native(fd), request.data() + sent,
                            static_cast<int>(request.size() - sent), kSendFlags);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buffer[4096];
    for (int n; sent == request.size() &&
                (n = static_cast<int>(::recv(Native(fd), buffer, sizeof buffer, 0))) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
  }
  CloseSocket(fd);
  return answer;
}

}  // namespace brevimo::test
