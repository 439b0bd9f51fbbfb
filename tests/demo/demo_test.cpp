#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "demo/demo_services.h"
#include "demo/public_standins.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace brevimo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using Response = http::response<http::string_body>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A client connection to 127.0.0.1:port. Every step has a deadline, so that a service that never
// answers fails the test instead of hanging it.
class Client {
 public:
  explicit Client(int port, std::chrono::milliseconds limit = 5s)
      : port_(port), stream_(io_), limit_(limit) {
    const asio::ip::tcp::endpoint to(asio::ip::make_address("127.0.0.1"),
                                     static_cast<unsigned short>(port));
    connected_ = !Run([&](auto done) { stream_.async_connect(to, done); });
  }
  bool connected() const { return connected_; }

  // Sends `bytes` as they are; false when the connection is gone.
  bool SendRaw(std::string_view bytes) {
    return !Run([&](auto done) { asio::async_write(stream_, asio::buffer(bytes), done); });
  }
  // The next answer on the connection; none when it did not come within the deadline.
  std::optional<Response> Receive() {
    Response response;
    if (Run([&](auto done) { http::async_read(stream_, buffer_, response, done); })) return {};
    return response;
  }
  std::optional<Response> Get(const std::string& target, const Headers& headers = {}) {
    return Exchange(http::verb::get, target, "", headers);
  }
  std::optional<Response> Post(const std::string& target, const std::string& form,
                               const Headers& headers = {}) {
    return Exchange(http::verb::post, target, form, headers);
  }
  // The answer to HEAD `target`, read as a client that sent HEAD reads it: the head alone, so
  // that a body sent all the same is taken for the next answer on the connection.
  std::optional<Response> Head(const std::string& target) {
    http::request<http::empty_body> request(http::verb::head, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    if (Run([&](auto done) { http::async_write(stream_, request, done); })) return {};
    http::response_parser<http::string_body> parser;
    parser.skip(true);
    if (Run([&](auto done) { http::async_read(stream_, buffer_, parser, done); })) return {};
    return parser.release();
  }
  // Every byte the service sends until it closes the connection; none when it does not close
  // it within the deadline.
  std::optional<std::string> ReceiveUntilClosed() {
    std::string received;
    char bytes[4096];
    for (;;) {
      std::size_t n = 0;
      const beast::error_code ec = Run([&](auto done) {
        stream_.async_read_some(asio::buffer(bytes),
                                [&n, done](beast::error_code e, std::size_t m) {
                                  n = m;
                                  done(e);
                                });
      });
      received.append(bytes, n);
      if (ec == asio::error::eof) return received;
      if (ec) return std::nullopt;
    }
  }
  // True when the service closes (or resets) the connection within the deadline; whatever it
  // sends before that is dropped.
  bool ClosedByPeer() {
    char bytes[4096];
    for (;;) {
      const beast::error_code ec =
          Run([&](auto done) { stream_.async_read_some(asio::buffer(bytes), done); });
      if (ec) return ec != beast::error::timeout;
    }
  }

 private:
  std::optional<Response> Exchange(http::verb verb, const std::string& target,
                                   const std::string& form, const Headers& headers) {
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    if (verb == http::verb::post) {
      request.set(http::field::content_type, "application/x-www-form-urlencoded");
    }
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = form;
    request.prepare_payload();
    if (Run([&](auto done) { http::async_write(stream_, request, done); })) return {};
    return Receive();
  }

  // Runs one asynchronous step to its end or the deadline; returns its error.
  template <class Start>
  beast::error_code Run(Start start) {
    beast::error_code result = beast::error::timeout;
    stream_.expires_after(limit_);
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    io_.restart();
    io_.run();
    return result;
  }

  int port_;
  asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::chrono::milliseconds limit_;
  bool connected_ = false;
};

std::string Header(const std::optional<Response>& response, http::field name) {
  return response ? std::string(response->base()[name]) : std::string();
}

// Shortens `form` through Service 5 of `demo`; the code, or "" when it gave none.
std::string Shorten(DemoServices& demo, const std::string& form) {
  const auto answer = Client(demo.PortBase() + 5).Post("/create.php", form);
  if (!answer) return {};
  std::smatch match;
  if (!std::regex_search(answer->body(), match, std::regex(R"~(\\/([0-9A-Za-z]{6})")~"))) return {};
  return match[1];
}

class DemoServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = DemoServices::StartOnFreePorts().release();
    ASSERT_NE(demo_, nullptr);
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  static int Port(int service) { return demo_->PortBase() + service; }
  // The code at the end of the first link to this service in `body`.
  static std::string CodeIn(const std::string& body, int service) {
    std::smatch match;
    const std::regex link(std::to_string(Port(service)) + R"((?:/|\\/)([0-9A-Za-z]{6}))");
    if (!std::regex_search(body, match, link)) return {};
    return match[1];
  }
  static DemoServices* demo_;
};
DemoServices* DemoServicesTest::demo_ = nullptr;

TEST_F(DemoServicesTest, PrintedConfigPointsEveryHostAtTheServices) {
  const SettingsLoad load = ParseSettings(demo_->ConfigText(), "demo.ini");
  ASSERT_TRUE(load) << load.error();
  EXPECT_EQ(load->hosts, demo_->PointSettings().hosts);
  EXPECT_EQ(load->hosts[11], "127.0.0.1:" + std::to_string(Port(12)));
}

TEST_F(DemoServicesTest, DecodesTheFormValueAndRedirectsToIt) {
  const auto answer =
      Client(Port(5)).Post("/create.php", "url=a.example%2Fp%3Fq%3D1%26r%3D%2B+x%25&alias=");
  ASSERT_TRUE(answer);
  EXPECT_EQ(Header(answer, http::field::content_type), "application/json");
  const std::string code = CodeIn(answer->body(), 5);
  ASSERT_FALSE(code.empty()) << answer->body();
  EXPECT_EQ(demo_->LongAddress(code), "a.example/p?q=1&r=+ x%");

  // Every service resolves every code; the scheme is added only when missing.
  const auto redirect = Client(Port(11)).Get("/" + code);
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->result_int(), 301);
  EXPECT_EQ(Header(redirect, http::field::location), "http://a.example/p?q=1&r=+%20x%25");

  const auto secure = Client(Port(2)).Get("/addplain?cloak=0&url=HTTPS://b.example/%E4%B8%AD&d=x");
  ASSERT_TRUE(secure);
  EXPECT_EQ(Header(secure, http::field::content_type), "text/plain");
  const auto secureRedirect = Client(Port(2)).Get("/" + CodeIn(secure->body(), 2));
  EXPECT_EQ(Header(secureRedirect, http::field::location), "HTTPS://b.example/%E4%B8%AD");
}

TEST_F(DemoServicesTest, Service9AnswersInUtf8WithItsChineseMarker) {
  const auto answer = Client(Port(9)).Post("/shorturl.php", "url=http%3A%2F%2Fc.example&d=1");
  ASSERT_TRUE(answer);
  EXPECT_EQ(Header(answer, http::field::content_type), "text/html; charset=utf-8");
  EXPECT_NE(answer->body().find("\" title=\"需要查询点击评论次数及详情的短网址\""),
            std::string::npos);
  EXPECT_EQ(demo_->LongAddress(CodeIn(answer->body(), 9)), "http://c.example");
}

TEST_F(DemoServicesTest, LinksUseTheHostNameTheClientUsed) {
  const std::string host = "localhost:" + std::to_string(Port(3));
  const auto answer = Client(Port(3)).Post("/", "url=d.example", {{"Host", host}});
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->body().find("value=\"http://" + host + "/"), std::string::npos)
      << answer->body();
}

TEST_F(DemoServicesTest, RefusesWhatNoServiceWouldTake) {
  const auto empty = Client(Port(7)).Post("/short/", "url=http%3A%2F%2F");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->result_int(), 400);
  const auto control = Client(Port(6)).Get("/?url=a%0D%0Ab");
  ASSERT_TRUE(control);
  EXPECT_EQ(control->result_int(), 400);
  const auto unknown = Client(Port(1)).Get("/zzzzzz");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->result_int(), 404);
  const auto index = Client(Port(4)).Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->result_int(), 200);
}

TEST_F(DemoServicesTest, CodesStayUniqueUnderConcurrentRequests) {
  constexpr int kThreads = 4, kEach = 20;
  std::vector<std::vector<std::pair<std::string, std::string>>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &made] {
      Client client(Port(10));  // one kept-alive connection for all its requests
      for (int i = 0; i < kEach; ++i) {
        const std::string address = "e.example/" + std::to_string(t) + "/" + std::to_string(i);
        const auto answer = client.Post("/api/shorten", "input_url=" + address);
        if (answer) made[t].emplace_back(CodeIn(answer->body(), 10), address);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> codes;
  for (const auto& list : made) {
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEach));
    for (const auto& [code, address] : list) {
      codes.insert(code);
      EXPECT_EQ(demo_->LongAddress(code), address);
    }
  }
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(DemoServicesTest, OneConnectionCarriesABatchOfRequests) {
  Client client(Port(8));
  for (int i = 0; i < 3; ++i) {
    const auto answer = client.Post("/create.php", "url=g.example/" + std::to_string(i));
    ASSERT_TRUE(answer) << "request " << i;
    EXPECT_EQ(answer->result_int(), 200);
    EXPECT_TRUE(answer->keep_alive());
    const auto redirect = client.Get("/" + CodeIn(answer->body(), 8));
    ASSERT_TRUE(redirect) << "request " << i;
    EXPECT_EQ(Header(redirect, http::field::location), "http://g.example/" + std::to_string(i));
  }
}

// The answer's head byte for byte, for the HTTP version the client spoke, closing the connection
// when the client does not keep it alive.
TEST_F(DemoServicesTest, AnswersInTheClientsVersionAndClosesWhenAsked) {
  struct Case {
    const char* request;
    const char* head;
  };
  const Case cases[] = {
      {"GET /addplain?url=h.example/a HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "},
      {"GET /addplain?url=h.example/a HTTP/1.1\r\nHost: s.example\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "},
      {"GET /no-such-page HTTP/1.0\r\n\r\n",
       "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\nnot "
       "found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Client client(Port(2));
    ASSERT_TRUE(client.SendRaw(c.request));
    const std::optional<std::string> answer = client.ReceiveUntilClosed();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->substr(0, std::string_view(c.head).size()), c.head);
    const std::size_t end = answer->find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string length = answer->substr(answer->rfind("Content-Length: ", end) + 16);
    EXPECT_EQ(std::stoul(length), answer->size() - end - 4);
  }
}

TEST_F(DemoServicesTest, FormValuesDecodeAsAFormDecoderDoes) {
  const struct {
    std::string form;
    std::string address;
  } cases[] = {
      {"url=x.com/a=b", "x.com/a=b"},
      {"url==x.com", "=x.com"},
      {"url=a+b%20c%2B", "a b c+"},
      {"url=%E4%B8%AD%e6%96%87.example", "中文.example"},
      {"keyword=a&url=x.com%3F%26%3D&url=second", "x.com?&="},
      {"url=100%+%zz%4", "100% %zz%4"},
      {"u%72l=encoded.name&url=plain.name", "encoded.name"},
  };
  for (const auto& c : cases) {
    const std::string code = Shorten(*demo_, c.form);
    EXPECT_EQ(demo_->LongAddress(code), c.address) << c.form;
    // A service that reads the query (Service 4) decodes it alike.
    const auto answer = Client(Port(4)).Get("/?" + c.form);
    ASSERT_TRUE(answer) << c.form;
    EXPECT_EQ(demo_->LongAddress(CodeIn(answer->body(), 4)), c.address) << c.form;
  }
}

// Characters a URI may hold, and %XX escapes; at most one '#'.
bool IsValidUri(const std::string& text) {
  static const std::regex uri(
      R"(^[A-Za-z][A-Za-z0-9+.-]*://([A-Za-z0-9._~:/?\[\]@!$&'()*+,;=-]|%[0-9A-F]{2})*(#([A-Za-z0-9._~:/?@!$&'()*+,;=-]|%[0-9A-F]{2})*)?$)");
  return std::regex_match(text, uri);
}

TEST_F(DemoServicesTest, RedirectsToAValidUri) {
  const struct {
    std::string address;
    const char* location;
  } cases[] = {
      {"x.example/a b/中文", "http://x.example/a%20b/%E4%B8%AD%E6%96%87"},
      {"https://x.example/q?a=\"<>\\^`{|}\"",
       "https://x.example/q?a=%22%3C%3E%5C%5E%60%7B%7C%7D%22"},
      {"x.example/%41%zz%", "http://x.example/%41%25zz%25"},
      {"x.example/p#f#g[1]", "http://x.example/p#f%23g%5B1%5D"},
      {"[::1]:8080/[x]", "http://[::1]:8080/%5Bx%5D"},
      {"x.example/\x01\x7F\xFF tab\t", "http://x.example/%01%7F%FF%20tab%09"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedirectTarget(c.address), c.location) << c.address;
    EXPECT_TRUE(IsValidUri(c.location)) << c.location;
  }
  // Through a service: the address with spaces and Chinese characters stored as sent, its
  // redirect valid. (A raw control byte is refused with 400 before it is stored.)
  const std::string code = Shorten(*demo_, "url=x.example%2Fa+b%2F%E4%B8%AD%E6%96%87");
  ASSERT_EQ(demo_->LongAddress(code), "x.example/a b/中文");
  const auto redirect = Client(Port(1)).Get("/" + code);
  EXPECT_EQ(Header(redirect, http::field::location), cases[0].location);
}

// The header fields of `response` in order, as name and value.
Headers FieldsOf(const Response& response) {
  Headers fields;
  for (const auto& field : response) {
    fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return fields;
}

// HEAD on every stand-in, the public services' included, answers what GET answers without the
// body: for a short link of each kind, an unknown code and an unknown path. HEAD and GET share a
// kept-alive connection, so a body sent after a HEAD would spoil the GET's answer.
TEST_F(DemoServicesTest, HeadAnswersAsGetWithoutTheBody) {
  std::vector<std::string> targets = {"/zzzzzz", "/no/such/page", "/"};
  for (const char* address :
       {"example.com/a", "elsewhere.example/b", "preview.example/c", "gone.example/d"}) {
    const std::string code = Shorten(*demo_, std::string("url=") + address);
    ASSERT_FALSE(code.empty()) << address;
    targets.push_back("/" + code);
  }
  std::vector<int> ports;
  for (int n = 1; n <= kServiceCount; ++n) ports.push_back(Port(n));
  for (int i = 0; i < kPublicStandInCount; ++i) {
    ports.push_back(PublicStandInPort(demo_->PortBase(), i));
  }
  for (const int port : ports) {
    Client client(port);
    for (const std::string& target : targets) {
      SCOPED_TRACE("port " + std::to_string(port) + " " + target);
      const auto head = client.Head(target);
      const auto get = client.Get(target);
      ASSERT_TRUE(head && get);
      EXPECT_EQ(head->result_int(), get->result_int());
      EXPECT_EQ(FieldsOf(*head), FieldsOf(*get));
      EXPECT_EQ(head->body(), "");
      EXPECT_EQ(Header(head, http::field::content_length), std::to_string(get->body().size()));
    }
  }
}

// Addresses whose host is or lies under elsewhere.example, preview.example or gone.example get
// their link as usual, and the link misbehaves; a name that only contains one does not. On a
// built-in stand-in (service 7) and a public one (is.gd), each shortening through its own route.
TEST_F(DemoServicesTest, ShortLinksMisbehaveForTheirTestHosts) {
  const int isGd = PublicStandInPort(demo_->PortBase(), 0);
  const auto shorten = [&](bool publicStandIn, const std::string& form) -> std::optional<Response> {
    if (publicStandIn) return Client(isGd).Get("/create.php?format=simple&" + form);
    return Client(Port(7)).Post("/short/", form);
  };
  const std::string preview = "preview.example/p?q=1%26r=%3C";  // form-encoded "...q=1&r=<"
  struct Case {
    std::string form;
    unsigned status;
    std::string location;  // "" for none
  };
  const std::vector<Case> cases = {
      {"url=elsewhere.example/a", 301, std::string(kElsewhereLanding)},
      {"url=HTTPS://user@Shop.Elsewhere.Example.:8443/b", 301, std::string(kElsewhereLanding)},
      {"url=gone.example", 404, ""},
      {"url=http://www.gone.example/x?y", 404, ""},
      {"url=" + preview, 200, ""},
      {"url=notgone.example/c", 301, "http://notgone.example/c"},
      {"url=gone.example.com/d", 301, "http://gone.example.com/d"},
      {"url=example.com/?to=elsewhere.example", 301, "http://example.com/?to=elsewhere.example"},
      {"url=elsewhere.example@example.com/e", 301, "http://elsewhere.example@example.com/e"},
  };
  for (const bool publicStandIn : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(publicStandIn ? "is.gd " : "service 7 ") + c.form);
      const auto answer = shorten(publicStandIn, c.form);
      ASSERT_TRUE(answer);
      ASSERT_EQ(answer->result_int(), 200u);
      const int port = publicStandIn ? isGd : Port(7);
      const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/";
      ASSERT_EQ(answer->body().rfind(prefix, 0), 0u) << answer->body();
      const auto link = Client(port).Get("/" + answer->body().substr(prefix.size()));
      ASSERT_TRUE(link);
      EXPECT_EQ(link->result_int(), c.status);
      EXPECT_EQ(Header(link, http::field::location), c.location);
      if (c.status == 200) {
        EXPECT_EQ(Header(link, http::field::content_type), "text/html; charset=utf-8");
        const std::string target = "http://preview.example/p?q=1&amp;r=%3C";
        EXPECT_NE(link->body().find("You are leaving for " + target), std::string::npos)
            << link->body();
        EXPECT_NE(link->body().find("<a href=\"" + target + "\">"), std::string::npos)
            << link->body();
      }
    }
  }
}

// Hostile requests: each is refused with its status and the connection closed, before the
// service buffers what it refuses.
struct HostileRequest {
  const char* name;
  std::string bytes;
  int status;
};

std::string Post(std::string_view headers, std::string_view body) {
  return "POST /create.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n" +
         std::string(headers) + "\r\n" + std::string(body);
}

TEST_F(DemoServicesTest, RefusesHostileRequestsAndClosesTheConnection) {
  const HostileRequest cases[] = {
      // A GiB declared and a little sent: the answer comes while nearly all of it is unsent,
      // so none of it was waited for or buffered.
      {"GiBBody", Post("Content-Length: 1073741824\r\n", std::string(64 << 10, 'a')), 413},
      {"BodyOverCap", Post("Content-Length: 65537\r\n", "url=" + std::string(65533, 'a')), 413},
      {"ChunkedBodyOverCap",
       Post("Transfer-Encoding: chunked\r\n",
            "10001\r\n" + std::string(65537, 'a') + "\r\n0\r\n\r\n"),
       413},
      {"HeaderBlockOverCap",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20 << 10, 'h') + "\r\n\r\n",
       431},
      {"ManySmallHeaders",
       [] {
         std::string many = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
         for (int i = 0; i < 2000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
         return many + "\r\n";
       }(),
       431},
      {"NotHttp", "\x16\x03\x01 not a request line\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    Client client(Port(5));
    ASSERT_TRUE(client.connected()) << c.name;
    client.SendRaw(c.bytes);  // may fail part way once the service has answered and closed
    const auto answer = client.Receive();
    if (!answer) {
      ADD_FAILURE() << c.name << ": no answer";
      continue;
    }
    EXPECT_EQ(answer->result_int(), c.status) << c.name;
    EXPECT_FALSE(answer->keep_alive()) << c.name;
    EXPECT_TRUE(client.ClosedByPeer()) << c.name;
  }
  // And the service still answers.
  EXPECT_FALSE(Shorten(*demo_, "url=after.example").empty());
}

// Sends an endless header block to `port` one byte each 100 ms until the connection fails,
// `stop` is set or `most` bytes went out; returns how many went out.
int Trickle(int port, const std::atomic<bool>& stop, int most) {
  Client client(port);
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  if (!client.SendRaw(head)) return 0;
  int sent = 0;
  while (!stop && sent < most && client.SendRaw("s")) {
    ++sent;
    std::this_thread::sleep_for(100ms);
  }
  return sent;
}

TEST_F(DemoServicesTest, SlowClientsDoNotHoldUpOthers) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> slow;
  for (int i = 0; i < 6; ++i) slow.emplace_back([&stop] { Trickle(Port(4), stop, 100); });
  std::this_thread::sleep_for(500ms);  // every slow client connected and trickling
  const auto answer = Client(Port(4), 3s).Get("/?url=prompt.example");
  stop = true;
  for (std::thread& thread : slow) thread.join();
  ASSERT_TRUE(answer) << "no answer while slow clients trickle their headers";
  EXPECT_EQ(answer->result_int(), 200);
}

#ifdef __linux__
// The threads of this process that run under SCHED_BATCH (policy 3, field 41 of a task's stat).
int BatchThreads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream file(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // from field 3 on
    std::string field;
    for (int i = 3; i <= 41 && fields >> field; ++i) {
    }
    if (field == "3") ++count;
  }
  return count;
}

// The public services' stand-ins check the long address as the services do: da.gd wants
// "http://" or "https://" in small letters and printable ASCII only; spoo.me answers JSON only
// for the Accept header "application/json", compared as an exact string; vrgl.fr (Lstu) takes a
// URI with http or https in any case and a host name or IPv4 address, writes the scheme in small
// letters, and answers every outcome with status 200.
TEST(PublicStandIns, CheckTheAddressAsTheServicesDo) {
  const auto indexOf = [](std::string_view name) {
    for (int i = 0; i < kPublicStandInCount; ++i) {
      if (kPublicStandIns[i].name == name) return i;
    }
    return -1;
  };
  const std::string link = "http://127.0.0.1:1/abc";
  struct Case {
    const char* service;
    std::string address, accept;
    unsigned status;
    std::string body;  // "" for any
    std::string location = {};
  };
  const std::string notValid = "Long URL is not a valid URL.\n";
  const std::string noScheme = "Long URL must have http:// or https:// scheme.\n";
  // Lstu's answers, written by Mojo::JSON: keys sorted, '/' as "\/".
  const auto slashed = [](std::string text) {
    for (std::size_t at = 0; (at = text.find('/', at)) != std::string::npos; at += 2) {
      text.replace(at, 1, "\\/");
    }
    return text;
  };
  const auto lstuLink = [&](const std::string& address) {
    return slashed(R"({"short":")" + link + R"(","success":true,"url":")" + address + R"("})");
  };
  const auto lstuRefusal = [&](const std::string& address) {
    return slashed(R"({"msg":")" + address + R"( is not a valid URL.","success":false})");
  };
  const std::string urlError =
      R"({"UrlError": "Invalid URL, URL must have a valid protocol and must follow )"
      R"(rfc_1034 & rfc_2728 patterns"})";
  const std::vector<Case> cases = {
      {"da-gd", "http://xn--fsqu00a.example/%E8%B7%AF%20a?q=1#x", "", 200, link + "\n"},
      {"da-gd", "https://example.com/", "", 200, link + "\n"},
      {"da-gd", "http://例子.example/", "", 400, notValid},
      {"da-gd", "http://example.com/路径", "", 400, notValid},
      {"da-gd", "http://example.com/a b", "", 400, notValid},
      {"da-gd", "http://", "", 400, notValid},
      {"da-gd", "example.com/a", "", 400, noScheme},
      {"da-gd", "HTTP://example.com/a", "", 400, noScheme},
      {"da-gd", "", "", 400, "Cannot create something out of nothing. No long URL given.\n"},
      {"da-gd", "http://error.example/", "", 400, "Blacklisted long URL.\n"},
      {"spoo-me", "https://example.org/a", "application/json", 200,
       R"({"domain":"127.0.0.1:1","original_url":"https://example.org/a","short_url":")" + link +
           R"("})"},
      {"spoo-me", "https://example.org/a", "application/json, text/plain", 302, "", "/result/abc"},
      {"spoo-me", "https://example.org/a", "Application/JSON", 302, "", "/result/abc"},
      {"spoo-me", "https://example.org/a", "", 302, "", "/result/abc"},
      {"spoo-me", "example.org/a", "application/json", 400, urlError},
      {"spoo-me", "example.org/a", "", 400, urlError},
      {"spoo-me", "", "text/html", 400, ""},
      {"vrgl-fr", "https://example.com/a", "", 200,
       R"({"short":"http:\/\/127.0.0.1:1\/abc","success":true,"url":"https:\/\/example.com\/a"})"},
      {"vrgl-fr", "HTTP://xn--fsqu00a.example:8080/%E8%B7%AF?q=1#x", "", 200,
       lstuLink("http://xn--fsqu00a.example:8080/%E8%B7%AF?q=1#x")},
      {"vrgl-fr", "http://192.0.2.1/", "", 200, lstuLink("http://192.0.2.1/")},
      {"vrgl-fr", "example.com/a", "", 200,
       R"({"msg":"example.com\/a is not a valid URL.","success":false})"},
      {"vrgl-fr", "http://", "", 200, lstuRefusal("http://")},
      {"vrgl-fr", "FTP://example.com/", "", 200, lstuRefusal("ftp://example.com/")},
      {"vrgl-fr", "http://example.com/%E8%B7", "", 200, lstuLink("http://example.com/%E8%B7")},
      {"vrgl-fr", "http://example.com/%E8%B", "", 200, lstuRefusal("http://example.com/%E8%B")},
      {"vrgl-fr", "http://[::1]/", "", 200, lstuRefusal("http://[::1]/")},
      {"vrgl-fr", "http://localhost/", "", 200, lstuRefusal("http://localhost/")},
      {"vrgl-fr", "http://-a.example/", "", 200, lstuRefusal("http://-a.example/")},
      {"vrgl-fr", "http://a_b.example/", "", 200, lstuRefusal("http://a_b.example/")},
      {"vrgl-fr", "http://error.example:81/a", "", 200,
       R"({"msg":"The URL you want to shorten comes from a domain (error.example) that is )"
       R"(blacklisted on this server (usually because of spammers that use this domain).",)"
       R"("success":false})"},
      {"vrgl-fr", "http://ratelimit.example/a", "", 200,
       R"({"msg":"You asked to shorten too many URLs too quickly. You're banned for 1 )"
       R"(hour(s).","success":false})"},
      {"muvocal", "https://example.org/a", "", 200,
       R"({"code":200,"data":{"expires_at":null,"original_url":"https://example.org/a",)"
       R"("short_code":"abc","short_url":")" +
           link + R"("},"msg":"success"})"},
      {"muvocal", "http://", "", 400, "Bad Request\n"},
      {"muvocal", "http://ratelimit.example/a", "", 429, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " '" + c.address + "' Accept '" + c.accept + "'");
    const int index = indexOf(c.service);
    ASSERT_GE(index, 0);
    const Response answer = PublicAnswer(index, c.address, c.accept, [&] { return link; });
    EXPECT_EQ(answer.result_int(), c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body(), c.body);
    }
    EXPECT_EQ(std::string(answer[http::field::location]), c.location);
  }
}

TEST(DemoServices, ServingThreadsLeaveTheCoreToTheirClientsWhenWoken) {
  ASSERT_EQ(BatchThreads(), 0);
  auto demo = DemoServices::StartOnFreePorts();
  ASSERT_NE(demo, nullptr);
  EXPECT_GE(BatchThreads(), 2);
  const auto index = Client(demo->PortBase() + 1).Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->result_int(), 200);
}
#endif

// A demo window's history lives in a folder of its own, which goes with the services.
TEST(DemoServices, TheHistoryOfADemoGoesWithIt) {
  std::filesystem::path folder;
  {
    DemoServices demo;
    const std::filesystem::path history = demo.HistoryPath();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(demo.HistoryPath(), history);
    folder = history.parent_path();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(history.filename(), "history.jsonl");
    EXPECT_NE(DemoServices().HistoryPath().parent_path(), folder);
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
#endif
    std::ofstream(history) << "{}\n";
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(DemoServices, AHeaderBlockMustArriveInTime) {
  DemoOptions options;
  options.headerTimeout = 300ms;
  auto demo = DemoServices::StartOnFreePorts(options);
  ASSERT_NE(demo, nullptr);
  std::atomic<bool> stop{false};
  // 100 bytes take 10 s; the service closes the connection long before.
  EXPECT_LT(Trickle(demo->PortBase() + 1, stop, 100), 100);
  // A client that sends its request in time is answered.
  const auto index = Client(demo->PortBase() + 1).Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->result_int(), 200);
}

TEST(DemoServices, TheStoreDropsTheOldestPastItsBounds) {
  const struct {
    const char* name;
    std::size_t maxCodes;
    std::size_t maxStoredBytes;
  } cases[] = {{"ByCount", 3, 1 << 20}, {"ByBytes", 100, 100}};
  for (const auto& c : cases) {
    DemoOptions options;
    options.maxCodes = c.maxCodes;
    options.maxStoredBytes = c.maxStoredBytes;
    auto demo = DemoServices::StartOnFreePorts(options);
    ASSERT_NE(demo, nullptr);
    std::vector<std::string> codes;
    for (int i = 0; i < 4; ++i) {  // 30 bytes each: the fourth passes both bounds
      codes.push_back(Shorten(*demo, "url=h.example/" + std::string(20, 'a' + i)));
      ASSERT_FALSE(codes.back().empty()) << c.name;
    }
    EXPECT_EQ(demo->LongAddress(codes[0]), std::nullopt) << c.name;
    const auto gone = Client(demo->PortBase() + 1).Get("/" + codes[0]);
    ASSERT_TRUE(gone) << c.name;
    EXPECT_EQ(gone->result_int(), 404) << c.name;
    for (int i = 1; i < 4; ++i) {
      EXPECT_EQ(demo->LongAddress(codes[i]), "h.example/" + std::string(20, 'a' + i)) << c.name;
    }
  }
}

#ifndef _WIN32
// POSIX only: the reason checked is the POSIX system's wording.
// A window in demo mode gets stand-ins of its own: a second one, while the first runs, starts on
// other ports.
TEST(DemoServices, EachDemoWindowGetsStandInsOfItsOwn) {
  auto first = DemoServices::StartForWindow();
  ASSERT_TRUE(first) << first.error();
  auto second = DemoServices::StartForWindow();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE((*first)->PortBase(), (*second)->PortBase());
  EXPECT_TRUE(Client((*second)->PortBase() + 12, 1s).connected());
}

TEST(DemoServices, ABusyPortIsReportedWithItsReason) {
  auto first = DemoServices::StartOnFreePorts();
  ASSERT_NE(first, nullptr);
  const int base = first->PortBase();
  first.reset();
  // Another program holds service 3's port.
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io);
  const asio::ip::tcp::endpoint third(asio::ip::make_address("127.0.0.1"),
                                      static_cast<unsigned short>(base + 3));
  beast::error_code ec;
  holder.open(third.protocol(), ec);
  holder.set_option(asio::socket_base::reuse_address(true), ec);
  holder.bind(third, ec);
  holder.listen(asio::socket_base::max_listen_connections, ec);
  ASSERT_FALSE(ec) << ec.message();

  DemoServices second({base, {}});
  const auto started = second.Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "service 3: cannot listen on 127.0.0.1:" + std::to_string(base + 3) +
                                 ": address already in use");
  // Nothing keeps running: services 1 and 2 bound before the failure were let go.
  EXPECT_FALSE(Client(base + 1, 1s).connected());
}

// Starts the program with `args`, its standard output on a pipe.
pid_t Spawn(const std::vector<std::string>& args, int* outFd) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  *outFd = fds[0];
  return pid;
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(DemoProgram, PrintsItsConfigAndStopsCleanlyOnSignals) {
  int out = -1;
  pid_t pid = Spawn({BREVIMO_DEMO_BINARY, "--port-base", "21000", "--print-config"}, &out);
  ASSERT_GT(pid, 0);
  std::string printed;
  for (std::string line = ReadLine(out); !line.empty(); line = ReadLine(out)) {
    printed += line + "\n";
  }
  ::close(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(printed, DemoServices({21000, {}}).ConfigText());

  for (const int signal : {SIGTERM, SIGINT}) {
    // A free base: let the library find one, then hand it to the program once it is free again.
    int base = 0;
    {
      auto probe = DemoServices::StartOnFreePorts();
      ASSERT_NE(probe, nullptr);
      base = probe->PortBase();
    }
    pid = Spawn({BREVIMO_DEMO_BINARY, "--port-base", std::to_string(base)}, &out);
    ASSERT_GT(pid, 0);
    EXPECT_NE(ReadLine(out).find("listen"), std::string::npos);
    const auto answer = Client(base + 4).Get("/?url=f.example");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result_int(), 200);
    ::kill(pid, signal);
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(ReadLine(out), "brevimo-demo-services: stopped");
    ::close(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << signal;
  }
}

// Values out of range are usage errors (status 2), before anything listens.
TEST(DemoProgram, RefusesOptionsOutOfRange) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--delay", "-1"},
                                                    {"--delay", "60001"},
                                                    {"--limits", "0"},
                                                    {"--port-base", "65500"}}) {
    std::vector<std::string> command{BREVIMO_DEMO_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    int out = -1;
    const pid_t pid = Spawn(command, &out);
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
        << arguments[0] << " " << arguments[1];
  }
}
#endif  // the program itself is checked on Windows by the smoke tests in tests/demo

}  // namespace
}  // namespace brevimo
