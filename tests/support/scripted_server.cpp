#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace brevimo::test {
namespace {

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
RecordedRequest ReadRequest(int fd, const std::atomic<bool>& stopping) {
  RecordedRequest request;
  const auto deadline = std::chrono::steady_clock::now() + kRequestReadLimit;
  std::size_t headEnd = std::string::npos;
  std::size_t wanted = std::string::npos;
  char buffer[16384];
  while (!stopping && std::chrono::steady_clock::now() < deadline) {
    if (headEnd != std::string::npos && request.raw.size() >= wanted) break;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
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
    pollfd p{fd_, POLLOUT, 0};
    int ready = poll(&p, 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) return false;
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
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
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) return true;
    if (ready <= 0) continue;
    ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

void ScriptedConnection::Reset() {
  linger option{1, 0};  // close() then sends RST instead of FIN
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  shutdown(fd_, SHUT_RD);
  reset_ = true;
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return;
  }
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
  if (listenFd_ >= 0) {
    close(listenFd_);
    listenFd_ = -1;
  }
}

void ScriptedServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, kPollSliceMs) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ScriptedServer::Serve(int fd) {
  RecordedRequest request = ReadRequest(fd, stopping_);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  ScriptedConnection connection(fd, stopping_, std::move(request));
  if (script_) script_(connection);
  close(fd);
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
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace brevimo::test
