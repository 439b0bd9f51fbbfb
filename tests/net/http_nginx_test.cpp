// HttpRequest against a real peer: nginx on a loopback port, started by the fixture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "net/http_request.h"
#include "support/nginx_server.h"
#include "support/proxy.h"

namespace brevimo {
namespace {

using namespace std::chrono_literals;

const bool kProxyVariablesCleared = test::ClearProxyVariables();

const std::string kUtf8 = "\xE7\x9F\xAD\xE7\xBD\x91\xE5\x9D\x80";  // "短网址"

class NginxPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (test::NginxServer::Binary().empty()) return;
    nginx_ = new test::NginxServer;
    std::string page;
    for (int i = 0; i < 3000; ++i) page += "<p>line " + std::to_string(i) + "</p>\n";
    page_ = new std::string(page);
    nginx_->WriteFile("page.html", page);
    // A TLS server with a self-signed certificate, which no client may trust.
    std::string tlsServer;
    const std::string cert = nginx_->prefix() + "/self.crt", key = nginx_->prefix() + "/self.key";
    const std::string makeCert =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
        " -out " + cert + " >/dev/null 2>&1";
    if (std::system(makeCert.c_str()) == 0) {
      tlsPort_ = test::NginxServer::FreeLoopbackPort();
      tlsServer = "server { listen 127.0.0.1:" + std::to_string(tlsPort_) +
                  " ssl; ssl_certificate " + cert + "; ssl_certificate_key " + key +
                  "; location / { return 200 \"secret\"; } }";
    }
    started_ = nginx_->Start(R"(
    gzip on;
    gzip_min_length 0;
    gzip_types text/plain text/html;
    location = /utf8 { default_type "text/html; charset=utf-8"; return 200 ")" +
                                 kUtf8 + R"("; }
    location = /utf8caps { default_type "text/plain; Charset=UTF-8"; return 200 ")" +
                                 kUtf8 + R"("; }
    location = /latin { default_type "text/html; charset=gbk"; return 200 ")" +
                                 kUtf8 + R"("; }
    location = /r1 { return 302 /r2; }
    location = /r2 { return 301 /r3; }
    location = /r3 { return 302 /final; }
    location = /final { return 200 "arrived"; }
    location = /conn { return 200 "$connection"; }
    location = /missing { return 404 "no such short link"; }
    location = /set { add_header Set-Cookie "nginx_sid=42; Path=/"; return 200 "set"; }
    location = /echo { return 200 "cookie=[$http_cookie] ref=[$http_referer] ua=[$http_user_agent]"; }
    location = /form { return 200 "$request_method $content_type $content_length"; }
    location = /to-tls { return 302 https://127.0.0.1:)" +
                                 std::to_string(tlsPort_) + R"(/; }
)",
                             tlsServer);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
    delete page_;
    page_ = nullptr;
  }
  void SetUp() override {
    if (nginx_ == nullptr) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(started_) << nginx_->error();
  }

  static HttpResult Fetch(HttpRequestInput input) {
    HttpLimits limits;
    limits.connectTimeout = 2s;
    limits.stallTimeout = 2s;
    limits.waitLimit = 10s;
    BlockingWaiter waiter;
    return HttpRequest(std::move(input), waiter, limits);
  }
  static HttpResult Get(const std::string& path, bool absolute = false) {
    HttpRequestInput input;
    input.url = absolute ? path : nginx_->Url(path);
    return Fetch(input);
  }

  static test::NginxServer* nginx_;
  static std::string* page_;
  static bool started_;
  static int tlsPort_;
};

test::NginxServer* NginxPeer::nginx_ = nullptr;
std::string* NginxPeer::page_ = nullptr;
bool NginxPeer::started_ = false;
int NginxPeer::tlsPort_ = 0;

TEST_F(NginxPeer, PlainStaticPage) {
  HttpResult result = Get("/page.html");
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.text, *page_);
  EXPECT_EQ(result.rawHeaders.find("Content-Encoding"), std::string::npos);
}

// nginx numbers its connections: a thread's exchanges with one server share one while it is
// kept alive; another thread has its own.
TEST_F(NginxPeer, AThreadsExchangesReuseItsConnection) {
  const std::string first = Get("/conn").text;
  ASSERT_FALSE(first.empty());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("/conn").text, first);
  std::string elsewhere;
  std::thread([&] { elsewhere = Get("/conn").text; }).join();
  EXPECT_NE(elsewhere, first);
  EXPECT_EQ(Get("/conn").text, first);
}

TEST_F(NginxPeer, ItsGzipOutputInChunkedTransferIsDecoded) {
  HttpRequestInput input;
  input.url = nginx_->Url("/page.html");
  input.acceptCompressed = true;
  HttpResult result = Fetch(input);
  EXPECT_EQ(result.status, 200);
  EXPECT_NE(result.rawHeaders.find("Content-Encoding: gzip"), std::string::npos);
  EXPECT_NE(result.rawHeaders.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(result.text, *page_);
}

TEST_F(NginxPeer, Utf8AnswersAreToldWhateverTheCaseOfTheCharset) {
  for (std::string path : {"/utf8", "/utf8caps"}) {
    SCOPED_TRACE(path);
    HttpResult result = Get(path);
    EXPECT_EQ(result.text, kUtf8);
    EXPECT_TRUE(result.utf8);
  }
  HttpResult other = Get("/latin");
  EXPECT_EQ(other.text, kUtf8);
  EXPECT_FALSE(other.utf8);
}

TEST_F(NginxPeer, RedirectChainEndsAtTheFinalPage) {
  HttpResult result = Get("/r1");
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.text, "arrived");
}

TEST_F(NginxPeer, ErrorStatusPageIsTheAnswer) {
  HttpResult result = Get("/missing");
  EXPECT_EQ(result.status, 404);
  EXPECT_EQ(result.text, "no such short link");
}

TEST_F(NginxPeer, CookieSetByTheServerComesBackOnTheNextRequest) {
  EXPECT_EQ(Get("/set").text, "set");
  const std::string url = nginx_->Url("/echo");
  HttpResult echo = Get("/echo");
  EXPECT_NE(echo.text.find("nginx_sid=42"), std::string::npos) << echo.text;
  EXPECT_NE(echo.text.find("ref=[" + url + "]"), std::string::npos) << echo.text;
  EXPECT_NE(echo.text.find("Brevimo/"), std::string::npos) << echo.text;
}

TEST_F(NginxPeer, FormPostIsUnderstood) {
  HttpRequestInput input;
  input.url = nginx_->Url("/form");
  input.method = "post";
  input.body = "url=http%3A%2F%2Fa.example";
  HttpResult result = Fetch(input);
  EXPECT_EQ(result.text, "POST application/x-www-form-urlencoded 26");
}

TEST_F(NginxPeer, CertificateChecksStayOnAlsoAfterARedirectToHttps) {
  if (tlsPort_ == 0) GTEST_SKIP() << "openssl cannot make a test certificate";
  HttpResult direct = Get("https://127.0.0.1:" + std::to_string(tlsPort_) + "/", true);
  EXPECT_EQ(direct.text, "");
  EXPECT_EQ(direct.status, 0);
  EXPECT_EQ(direct.error.code, HttpErrorCode::kTlsRefused);
  EXPECT_EQ(direct.error.message, "TLS certificate check failed");
  HttpResult redirected = Get("/to-tls");
  EXPECT_EQ(redirected.text, "");
  EXPECT_EQ(redirected.error.code, HttpErrorCode::kTlsRefused);
}

}  // namespace
}  // namespace brevimo
