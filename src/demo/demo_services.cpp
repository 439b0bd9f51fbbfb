// Twelve cpp-httplib servers, one thread each, sharing one store of short codes.
#include "demo/demo_services.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shortening/input_encoding.h"

namespace brevimo {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

// The long addresses under their short codes. Codes are the counter's values spread over six
// base-62 digits by a multiplication that is one-to-one modulo 62^6, so they never repeat.
class CodeStore {
 public:
  std::string Add(std::string address) {
    std::lock_guard lock(mutex_);
    const std::uint64_t spread = (++counter_ * 2654435761ULL) % kCodeSpace;
    std::string code = Base62(spread);
    addresses_[code] = std::move(address);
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
  std::unordered_map<std::string, std::string> addresses_;
};

bool HasScheme(std::string_view address) {
  return StartsWithIgnoringCase(address, "http://") || StartsWithIgnoringCase(address, "https://");
}

std::string WithoutScheme(std::string_view address) {
  if (StartsWithIgnoringCase(address, "http://")) return std::string(address.substr(7));
  if (StartsWithIgnoringCase(address, "https://")) return std::string(address.substr(8));
  return std::string(address);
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
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// The name the client used for this service, when it looks like a plain host[:port].
std::string HostOf(const httplib::Request& request, int port) {
  const std::string host = request.get_header_value("Host");
  bool plain = !host.empty();
  for (const unsigned char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) plain = false;
  }
  return plain ? host : std::string(kLoopback) + ":" + std::to_string(port);
}

struct Shortened {
  std::string host;  // the service's host as the client named it
  std::string code;
  std::string link;  // "http://" + host + "/" + code
  std::string address;
};

// One service's answer for a stored address.
void Answer(int number, const Shortened& s, httplib::Response& response) {
  const std::string& link = s.link;
  switch (number) {
    case 1:
      response.set_content(
          "<html><head><title>Shorten</title></head><body>\n<p><b>Short url</b>: <a "
          "id=\"statlink\" href=\"" +
              link + "\">" + link + "</a></p>\n</body></html>\n",
          "text/html");
      return;
    case 2:
      response.set_content(s.host + "/" + s.code, "text/plain");
      return;
    case 3:
      response.set_content("<html><body>\n<form><input type=\"text\" name=\"short\" value=\"" +
                               link + "\" readonly></form>\n</body></html>\n",
                           "text/html");
      return;
    case 4:
      response.set_content("<html><body>\n<p>Your short link: <strong id=\"shortUrl\">" + link +
                               "</strong></p>\n</body></html>\n",
                           "text/html");
      return;
    case 5:
      response.set_content("{\"tinyurl\":\"" + JsonEscape(link, true) + "\",\"status\":1}",
                           "application/json");
      return;
    case 6:
      response.set_content(
          "<html><body>\n<form><TEXTAREA class=\"url\" id=\"url\" cols=60 name=js_1 rows=2 "
          "wrap=virtual type=hidden>" +
              link + "</textarea></form>\n</body></html>\n",
          "text/html");
      return;
    case 7:
      response.set_content(link, "text/plain");
      return;
    case 8:
      response.set_content(
          "<html><body>\n<form><input type=\"text\" class=\"tb\" id=\"short_url\" value=\"" + link +
              "\" onselect=\"select_text();\" onclick=\"select_text();\" "
              "readonly=\"readonly\"/></form>\n</body></html>\n",
          "text/html");
      return;
    case 9:
      response.set_content(
          "<html><head><meta charset=\"utf-8\"></head><body>\n<p>短网址已生成</p>\n<input "
          "type=\"text\" id=\"short_url_input\" value=\"" +
              link + "\" title=\"需要查询点击评论次数及详情的短网址\" readonly>\n</body></html>\n",
          "text/html; charset=utf-8");
      return;
    case 10:
      response.set_content("{\"status_code\": \"200\", \"data\": {\"url\": \"" +
                               JsonEscape(link, false) + "\", \"long_url\": \"http://" +
                               JsonEscape(WithoutScheme(s.address), false) + "\"}}",
                           "application/json");
      return;
    case 11:
      response.set_content("<html><body>\n<div class=\"indent\"><b>" + link +
                               "</b><div id=\"success\"></div><br><small>preview "
                               "enabled</small></div>\n</body></html>\n",
                           "text/html");
      return;
    case 12:
      response.set_content(
          "<html><body>\n<div id=\"content\"><p class=\"ok\"><FORM id=\"fcopy\" action=\"\" "
          "method=post name=form1><TEXTAREA cols=60 name=js_1 rows=3 wrap=VIRTUAL "
          "type=hidden>" +
              link + "</textarea></form></p></div>\n</body></html>\n",
          "text/html");
      return;
    default:
      response.status = 404;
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


}  // namespace

struct DemoServices::Impl {
  CodeStore store;
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
};

DemoServices::DemoServices(DemoOptions options)
    : options_(options), impl_(std::make_unique<Impl>()) {}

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
  if (!impl_->servers.empty()) return true;
  for (int n = 1; n <= kServiceCount; ++n) {
    const int port = options_.portBase + n;
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(4); };
    server->set_keep_alive_timeout(2);
    // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which would let a second
    // instance share the ports (and split the short codes between two stores) instead of failing.
    server->set_socket_options([](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    const Route route = kRoutes[n - 1];
    CodeStore& store = impl_->store;
    const std::chrono::milliseconds delay = options_.delay;
    auto shorten = [n, port, route, &store, delay](const httplib::Request& request,
                                                   httplib::Response& response) {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      const std::string address = request.get_param_value(route.parameter);
      if (WithoutScheme(address).empty() || HasControlByte(address)) {
        response.status = 400;
        response.set_content("no usable address in '" + std::string(route.parameter) + "'\n",
                             "text/plain");
        return;
      }
      Shortened s;
      s.host = HostOf(request, port);
      s.address = address;
      s.code = store.Add(address);
      s.link = "http://" + s.host + "/" + s.code;
      Answer(n, s, response);
    };
    auto index = [n](const httplib::Request&, httplib::Response& response) {
      response.set_content(
          "<html><body><p>Brevimo demo service " + std::to_string(n) + "</p></body></html>\n",
          "text/html");
    };

    if (route.post) {
      server->Post(route.path, shorten);
    } else if (std::string_view(route.path) == "/") {
      server->Get("/", [shorten, index, route](const httplib::Request& request,
                                               httplib::Response& response) {
        if (request.has_param(route.parameter)) {
          shorten(request, response);
        } else {
          index(request, response);
        }
      });
    } else {
      server->Get(route.path, shorten);
    }
    if (std::string_view(route.path) != "/" || route.post) server->Get("/", index);
    server->Get(R"(/([0-9A-Za-z]+))",
                [&store](const httplib::Request& request, httplib::Response& response) {
                  const auto address = store.Find(request.matches[1].str());
                  if (!address) {
                    response.status = 404;
                    response.set_content("unknown short link\n", "text/plain");
                    return;
                  }
                  response.set_redirect(HasScheme(*address) ? *address : "http://" + *address, 301);
                });

    if (!server->bind_to_port(kLoopback, port)) {
      if (error != nullptr) *error = "cannot listen on 127.0.0.1:" + std::to_string(port);
      impl_->servers.push_back(nullptr);  // nothing to stop for this one
      Stop();
      return false;
    }
    httplib::Server* raw = server.get();
    impl_->servers.push_back(std::move(server));
    impl_->threads.emplace_back([raw] { raw->listen_after_bind(); });
  }
  // Serving only starts once each listen loop runs; wait for that so callers can connect
  // at once and Stop() always finds a running loop to end.
  for (const auto& server : impl_->servers) {
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void DemoServices::Stop() {
  for (std::size_t i = 0; i < impl_->servers.size(); ++i) {
    httplib::Server* server = impl_->servers[i].get();
    if (server == nullptr) continue;
    if (i < impl_->threads.size()) {
      // A loop that has not begun yet would miss the stop; wait for it to begin.
      while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server->stop();
  }
  for (std::thread& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  impl_->servers.clear();
}

std::unique_ptr<DemoServices> DemoServices::StartOnFreePorts(std::chrono::milliseconds delay) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> base(20000, 60000);
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto services = std::make_unique<DemoServices>(DemoOptions{base(random), delay});
    if (services->Start()) return services;
  }
  return nullptr;
}

}  // namespace brevimo
