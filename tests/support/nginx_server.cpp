#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace brevimo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int AnyFreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteWhole(const fs::path& path, std::string_view content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

}  // namespace

NginxServer::NginxServer() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/brevimo-nginx-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) prefix_ = buffer.data();
}

NginxServer::~NginxServer() {
  Stop();
  if (!prefix_.empty()) {
    std::error_code ec;
    fs::remove_all(prefix_, ec);
  }
}

int NginxServer::FreeLoopbackPort() { return AnyFreeLoopbackPort(); }

std::string NginxServer::Binary() {
  if (access("/usr/sbin/nginx", X_OK) == 0) return "/usr/sbin/nginx";
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/nginx";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool NginxServer::WriteFile(std::string_view relativePath, std::string_view content) {
  if (prefix_.empty()) return false;
  return WriteWhole(fs::path(prefix_) / "html" / std::string(relativePath), content);
}

std::string NginxServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string NginxServer::ErrorLog() const {
  return ReadWhole(fs::path(prefix_) / "logs" / "error.log");
}

bool NginxServer::Start(std::string_view serverDirectives, std::string_view httpDirectives) {
  const std::string binary = Binary();
  if (binary.empty() || prefix_.empty()) {
    error_ = "nginx is not installed or no temporary prefix";
    return false;
  }
  const fs::path prefix(prefix_);
  std::error_code ec;
  for (const char* dir :
       {"html", "logs", "tmp/body", "tmp/proxy", "tmp/fastcgi", "tmp/uwsgi", "tmp/scgi"}) {
    fs::create_directories(prefix / dir, ec);
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = AnyFreeLoopbackPort();
    const std::string p = prefix_ + "/";
    std::string conf;
    if (geteuid() == 0) conf += "user root root;\n";
    conf += "worker_processes 1;\npid " + p + "logs/nginx.pid;\nerror_log " + p +
            "logs/error.log warn;\nevents { worker_connections 64; }\nhttp {\n"
            "  access_log off;\n  default_type text/plain;\n"
            "  client_body_temp_path " +
            p + "tmp/body;\n  proxy_temp_path " + p +
            "tmp/proxy;\n"
            "  fastcgi_temp_path " +
            p + "tmp/fastcgi;\n  uwsgi_temp_path " + p +
            "tmp/uwsgi;\n"
            "  scgi_temp_path " +
            p + "tmp/scgi;\n";
    conf += httpDirectives;
    conf += "\n  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " + p +
            "html;\n";
    conf += serverDirectives;
    conf += "\n  }\n}\n";
    const std::string confPath = p + "nginx.conf";
    if (!WriteWhole(confPath, conf)) {
      error_ = "cannot write " + confPath;
      return false;
    }

    std::filesystem::remove(p + "logs/nginx.pid", ec);  // a stale one would say nothing
    const std::string startupLog = p + "logs/error.log";
    const std::string outputLog = p + "logs/output.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputLog.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {binary, "-p",       p,    "-c",         confPath,
                                     "-e",   startupLog, "-g", "daemon off;"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      error_ = "cannot start " + binary;
      return false;
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool exited = false;
    // nginx writes its pid file only once it holds its listening socket. Whether the port
    // accepts says nothing alone: another server started meanwhile (a test running beside this
    // one) may have taken the port, and this nginx then exits.
    const std::string pidFile = p + "logs/nginx.pid";
    const auto listening = [&] {
      const std::string written = ReadWhole(pidFile);
      return written.substr(0, written.find_first_of("\r\n")) == std::to_string(pid_) &&
             Accepts(port_);
    };
    while (std::chrono::steady_clock::now() < deadline) {
      if (listening()) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited = true;
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    error_ = ReadWhole(outputLog) + ErrorLog();
    if (!exited) {
      Stop();
      return false;
    }
    // It exited at once: most likely the port was taken meanwhile; try another one.
  }
  return false;
}

void NginxServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace brevimo::test
