// NginxServer: a real nginx as a loopback test peer.
//
// Start() writes a configuration under a fresh temporary prefix (its own pid file, error log and
// temp paths, no access log), picks a free port on 127.0.0.1, runs
// `nginx -p PREFIX -c CONF -e ERRORLOG -g 'daemon off;'` as a child process and waits until the
// port accepts connections. The caller supplies the directives inside `server { }` (after the
// generated `listen`), and more `http` directives such as further server blocks, and may place
// files under the document root (`root` is PREFIX/html).
// Stop() (or the destructor) ends the child and removes the prefix. Needs no root; when run as
// root the workers keep running as root.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace brevimo::test {

class NginxServer {
 public:
  NginxServer();
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // The nginx binary (/usr/sbin/nginx, else nginx on PATH), or "" when none is installed.
  static std::string Binary();

  // A port on 127.0.0.1 that was free a moment ago (for a second `server` block, say).
  static int FreeLoopbackPort();

  // Writes `content` to PREFIX/html/`relativePath`; call before or after Start().
  bool WriteFile(std::string_view relativePath, std::string_view content);
  // Starts nginx with `serverDirectives` inside its one server block; false (with the reason in
  // error()) when it does not come up within a few seconds.
  bool Start(std::string_view serverDirectives, std::string_view httpDirectives = {});
  void Stop();

  int port() const { return port_; }
  std::string Url(std::string_view path) const;
  const std::string& prefix() const { return prefix_; }
  const std::string& error() const { return error_; }
  std::string ErrorLog() const;

 private:
  std::string prefix_;
  std::string error_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace brevimo::test
