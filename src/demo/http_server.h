// The HTTP side of the demo services: listeners on 127.0.0.1, the threads that serve their
// connections, and each connection's reads and writes within their time limits (kept by a
// watchdog) and size caps, on Beast and Asio. What a request is answered is up to its Service
// (answers/services.h).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "demo/demo_services.h"

namespace brevimo::demo {

class Service;

inline constexpr const char* kLoopback = "127.0.0.1";

class HttpServer {
 public:
  // Its serving threads start with Run. Of `options` the server uses the delays and the header
  // time limit.
  explicit HttpServer(const DemoOptions& options);
  // Stops the serving threads, then ends every listener and connection still pending.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:`port` for `service`, which must outlive the server; connections are
  // accepted from Run on. Fails with why, e.g. "cannot listen on 127.0.0.1:18083: address
  // already in use".
  std::expected<void, std::string> Listen(int port, const Service& service);
  // Starts the serving threads and accepting on every listener.
  void Run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevimo::demo
