#include "shortening/catalogue.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <cstdlib>
#include <functional>
#include <thread>

#include "pattern/pattern_match.h"
#include "shortening/shortening_run.h"
#include "support/scripted_server.h"
#include "support/string_window.h"
#include "text/codepage.h"

namespace brevimo {
namespace {

Settings TestSettings() {
  Settings settings = BuiltInSettings();
  for (int n = 1; n <= kServiceCount; ++n) {
    settings.hosts[n - 1] = "s" + std::to_string(n) + ".example.net:8" + std::to_string(n);
  }
  settings.requestedDomain = "d.example.com";
  return settings;
}

TEST(Catalogue, TwelveEntriesInOrderWithTheirMethodKindAndPrefix) {
  const Catalogue catalogue = BuildCatalogue(TestSettings());
  ASSERT_EQ(catalogue.size(), 12u);
  using K = ExtractionKind;
  using M = HttpMethod;
  const struct {
    M method;
    K kind;
    const char* prefix;
  } expected[12] = {
      {M::Post, K::Pattern, ""},
      {M::Get, K::WholeAnswer, "http://"},
      {M::Post, K::Pattern, "http://s3.example.net:83/"},
      {M::Get, K::Pattern, ""},
      {M::Post, K::Markers, "http://s5.example.net:85/"},
      {M::Get, K::Markers, ""},
      {M::Post, K::WholeAnswer, ""},
      {M::Post, K::Markers, ""},
      {M::Post, K::Markers, ""},
      {M::Post, K::Markers, ""},
      {M::Get, K::Markers, ""},
      {M::Get, K::Markers, ""},
  };
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("service " + std::to_string(i + 1));
    const ServiceEntry& e = catalogue[i];
    EXPECT_EQ(e.number, i + 1);
    EXPECT_EQ(e.host, "s" + std::to_string(i + 1) + ".example.net:8" + std::to_string(i + 1));
    EXPECT_EQ(e.method, expected[i].method);
    EXPECT_EQ(e.extraction, expected[i].kind);
    EXPECT_EQ(e.outputPrefix, expected[i].prefix);
    EXPECT_EQ(e.convertFromUtf8, i == 8);
  }
  EXPECT_EQ(catalogue[1].requestedDomain, "d.example.com");
}

// The literals are compared byte for byte against the services' answers; their lengths catch a
// lost or doubled character.
TEST(Catalogue, LiteralsHaveTheirExactLengths) {
  const Catalogue c = BuildCatalogue(TestSettings());
  const std::string host3 = c[2].host;
  const std::string host5 = c[4].host;
  EXPECT_EQ(c[0].pattern.size(), 48u);
  EXPECT_EQ(c[3].pattern.size(), 36u);
  EXPECT_EQ(c[4].leftMarker, "{\"tinyurl\":\"http:\\/\\/" + host5 + "\\/");
  EXPECT_EQ(c[4].leftMarker.size(), 21u + host5.size() + 2u);
  EXPECT_EQ(c[4].rightMarker.size(), 10u);
  EXPECT_EQ(c[5].leftMarker.size(), 81u);
  EXPECT_EQ(c[5].rightMarker.size(), 18u);
  EXPECT_EQ(c[7].leftMarker.size(), 51u);
  EXPECT_EQ(c[7].leftMarker.front(), 'i');
  EXPECT_EQ(c[7].rightMarker.size(), 74u);
  EXPECT_EQ(c[8].leftMarker.size(), 47u);
  EXPECT_EQ(c[8].rightMarker.size(), 43u);
  EXPECT_EQ(c[9].leftMarker.size(), 40u);
  EXPECT_EQ(c[9].rightMarker.size(), 23u);
  EXPECT_EQ(c[10].leftMarker.size(), 23u);
  EXPECT_EQ(c[10].rightMarker.size(), 39u);
  EXPECT_EQ(c[11].leftMarker.size(), 142u);
  EXPECT_EQ(c[11].rightMarker.size(), 22u);
  EXPECT_EQ(c[0].pattern, "<b>Short url</b>: <a id=\"statlink\" href=\"(.*?)\">");
  EXPECT_EQ(c[10].rightMarker, "</b><div id=\"success\"></div><br><small>");
}

// Service 3's pattern holds its host as literal text: a dot matches only a dot, and the brackets
// of an IPv6 host are no character class.
TEST(Catalogue, Service3PatternTakesItsHostLiterally) {
  const struct {
    const char* host;
    const char* answer;
    const char* link;  // nullptr: no match
  } cases[] = {
      {"s3.example.net:83", R"(<input value="http://s3.example.net:83/abc">)", "abc"},
      {"s3.example.net:83", R"(<input value="http://s3xexample.net:83/abc">)", nullptr},
      {"[::1]:18083", R"(<input value="http://[::1]:18083/k9">)", "k9"},
      {"[::1]:18083", R"(<input value="http://::1:18083/k9">)", nullptr},
      {"[::1]:18083", R"(<input value="http://1:18083/k9">)", nullptr},
      {"a+b$(c)|^d{2}*?", R"(<input value="http://a+b$(c)|^d{2}*?/z">)", "z"},
      {"a\\E.b", R"(<input value="http://a\E.b/z">)", "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " in " + c.answer);
    Settings settings = BuiltInSettings();
    settings.hosts[2] = c.host;
    const ServiceEntry s3 = BuildCatalogue(settings)[2];
    PatternMatch pattern;
    ASSERT_TRUE(pattern.Compile(s3.pattern)) << s3.pattern;
    const std::vector<MatchResult> matches = pattern.SearchAll(c.answer).matches;
    if (c.link == nullptr) {
      EXPECT_TRUE(matches.empty());
    } else {
      ASSERT_EQ(matches.size(), 1u);
      EXPECT_EQ(GroupText(matches[0], c.answer, 1), c.link);
    }
  }
}

// One HTTP exchange on [::1]: reads a request (head and Content-Length body) and sends the
// answer made for the port it listens on.
class Ipv6Server {
 public:
  explicit Ipv6Server(const std::function<std::string(int port)>& answer) {
    using boost::asio::ip::tcp;
    boost::system::error_code ec;
    acceptor_.open(tcp::v6(), ec);
    if (!ec) acceptor_.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
    if (!ec) acceptor_.listen(1, ec);
    if (ec) return;
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, response = answer(port_)] { Serve(response); });
  }
  ~Ipv6Server() {
    if (!thread_.joinable()) return;
    // A connection of our own ends an accept that is still waiting.
    boost::asio::ip::tcp::socket wake(io_);
    boost::system::error_code ec;
    wake.connect({boost::asio::ip::address_v6::loopback(), static_cast<unsigned short>(port_)}, ec);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void Serve(const std::string& response) {
    boost::asio::ip::tcp::socket socket(io_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) return;
    std::string request;
    auto buffer = boost::asio::dynamic_buffer(request);
    const std::size_t head = boost::asio::read_until(socket, buffer, "\r\n\r\n", ec);
    if (ec) return;
    std::size_t length = 0;
    if (const auto at = request.find("Content-Length: "); at != std::string::npos) {
      length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
    }
    if (request.size() < head + length) {
      boost::asio::read(socket, buffer,
                        boost::asio::transfer_exactly(head + length - request.size()), ec);
    }
    boost::asio::write(socket, boost::asio::buffer(response), ec);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::thread thread_;
};

// A settings file that puts Service 3 at an IPv6 loopback address, through a whole run; every
// other service points at a closed port.
TEST(Catalogue, Service3AtAnIPv6HostEndToEnd) {
  Ipv6Server server([](int port) {
    return test::CannedResponse(200, "Content-Type: text/html\r\n",
                                "<input value=\"http://[::1]:" + std::to_string(port) + "/q7\">");
  });
  if (server.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  const std::string closed = "127.0.0.1:" + std::to_string(test::ClosedPort());
  std::string text;
  for (int n = 1; n <= kServiceCount; ++n) {
    text += "[service" + std::to_string(n) +
            "]\nhost = " + (n == 3 ? "[::1]:" + std::to_string(server.port()) : closed) + "\n";
  }
  const SettingsLoad load = ParseSettings(text, "ipv6.ini");
  ASSERT_TRUE(load) << load.error();

  StringWindow window("example.com/long");
  EXPECT_EQ(RunShortening(BuildCatalogue(*load), window), 1);
  EXPECT_EQ(window.output, "http://[::1]:" + std::to_string(server.port()) + "/q7\r\n");
}

TEST(Catalogue, Service9RightMarkerIsCodePage936) {
  const Catalogue c = BuildCatalogue(BuiltInSettings());
  EXPECT_EQ(Cp936ToUtf8(c[8].rightMarker), "\" title=\"需要查询点击评论次数及详情的短网址");
  EXPECT_EQ(Utf8ToCp936("\" title=\"需要查询点击评论次数及详情的短网址"), c[8].rightMarker);
}

}  // namespace
}  // namespace brevimo
