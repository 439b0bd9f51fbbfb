// HttpRequest against a scripted loopback peer: the exact request bytes, the answer steps, hostile
// answers and the wait.
#include "net/http_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "brevimo/version.h"
#include "support/compression.h"
#include "support/scripted_server.h"

namespace brevimo {
namespace {

using namespace std::chrono_literals;
using test::CannedResponse;
using test::Chunked;
using test::RecordedRequest;
using test::ScriptedConnection;
using test::ScriptedServer;
using Clock = std::chrono::steady_clock;

// Loopback peers only: proxy settings of the environment must not reroute them.
const bool kProxyVariablesCleared = [] {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
  return true;
}();

const std::string kUserAgent =
    std::string(
        "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; SV1; .NET CLR "
        "2.0.50727) Brevimo/") +
    kVersion;
const std::string kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

HttpLimits FastLimits() {
  HttpLimits limits;
  limits.connectTimeout = 2s;
  limits.stallTimeout = 500ms;
  limits.waitLimit = 10s;
  return limits;
}

HttpRequestInput UrlOnly(std::string url) {
  HttpRequestInput input;
  input.url = std::move(url);
  return input;
}

HttpResult Fetch(HttpRequestInput input, const HttpLimits& limits = FastLimits()) {
  BlockingWaiter waiter;
  return HttpRequest(std::move(input), waiter, limits);
}

HttpResult Get(const std::string& url, const HttpLimits& limits = FastLimits()) {
  HttpRequestInput input;
  input.url = url;
  return Fetch(std::move(input), limits);
}

test::Script Answer(std::string bytes) {
  return [bytes](ScriptedConnection& c) { c.Send(bytes); };
}

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// ---- the request bytes ------------------------------------------------------------------------

struct RequestCase {
  const char* name;
  std::string urlPrefix;  // put before the server's URL: leading white space
  std::string path;       // path and query as the caller writes them
  std::string method;
  std::string body;
  std::string extraHeaders;
  bool acceptCompressed;
  std::string expectedRequestTarget;
  std::string expectedMethod;
  // The header lines after Host, in order; "{referer}" stands for the caller's URL.
  std::vector<std::string> expectedHeaders;
  std::string expectedBody;
};

const std::vector<std::string> kGetHeaders = {kUserAgent, kAccept, "Referer: {referer}",
                                              "Accept-Language: zh-cn"};

std::vector<std::string> PostHeaders(std::size_t length) {
  std::vector<std::string> h = kGetHeaders;
  h.push_back("Content-Type: application/x-www-form-urlencoded");
  h.push_back("Content-Length: " + std::to_string(length));
  return h;
}

constexpr char kBinaryBytes[] = "a=1&b=\xC4\xE3\x00\r\nX-Not-A-Header: 1%20+";
const std::string kBinaryBody(kBinaryBytes, sizeof kBinaryBytes - 1);
const std::string kLargeBody(std::size_t{1536} << 10, 'q');  // past libcurl's Expect threshold

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, AreExactlyTheRequestOfTheInputs) {
  const RequestCase& c = GetParam();
  ScriptedServer server(Answer(CannedResponse(200, "", "ok")));
  ASSERT_TRUE(server.ok());
  HttpRequestInput input;
  const std::string givenUrl = server.Url(c.path);
  input.url = c.urlPrefix + givenUrl;
  input.method = c.method;
  input.body = c.body;
  input.extraHeaders = c.extraHeaders;
  input.acceptCompressed = c.acceptCompressed;
  HttpResult result = Fetch(input);
  EXPECT_EQ(result.text, "ok");
  EXPECT_EQ(result.status, 200);

  std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.requestLine, c.expectedMethod + " " + c.expectedRequestTarget + " HTTP/1.1");
  std::vector<std::string> expected = {"Host: 127.0.0.1:" + std::to_string(server.port())};
  for (std::string line : c.expectedHeaders) {
    if (line == "Referer: {referer}") line = "Referer: " + givenUrl;
    expected.push_back(line);
  }
  // Cookies stored by earlier exchanges with this host (any port) may come along; they are
  // checked on their own below.
  std::vector<std::string> sent;
  for (const std::string& line : r.headerLines)
    if (!line.starts_with("Cookie: ")) sent.push_back(line);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(r.body, c.expectedBody);
}

INSTANTIATE_TEST_SUITE_P(
    HttpRequest, RequestBytes,
    ::testing::Values(
        RequestCase{"EmptyMethodIsGet", "", "/shorten?url=a.example%2Fx&k=1", "", "", "", false,
                    "/shorten?url=a.example%2Fx&k=1", "GET", kGetHeaders, ""},
        RequestCase{"LowerCaseMethodIsCapitalised", "", "/p", "get", "", "", false, "/p", "GET",
                    kGetHeaders, ""},
        RequestCase{"LeadingWhiteSpaceDropped", " \t \r\n", "/lead", "", "", "", false, "/lead",
                    "GET", kGetHeaders, ""},
        RequestCase{"PostCarriesTheBodyByteForByte", "", "/api", "post", kBinaryBody, "", false,
                    "/api", "POST", PostHeaders(kBinaryBody.size()), kBinaryBody},
        RequestCase{"PostWithEmptyBody", "", "/api", "POST", "", "", false, "/api", "POST",
                    PostHeaders(0), ""},
        RequestCase{"LargePostWithoutExpect", "", "/big", "post", kLargeBody, "", false, "/big",
                    "POST", PostHeaders(kLargeBody.size()), kLargeBody},
        RequestCase{"GetCarriesNoBody", "", "/g", "", "x=1", "", false, "/g", "GET", kGetHeaders,
                    ""},
        RequestCase{"OtherMethodCarriesNoBody", "", "/d", "delete", "x=1", "", false, "/d",
                    "DELETE", kGetHeaders, ""},
        RequestCase{"SpacesAndHighBytesEscapedExistingEscapesKept", "",
                    "/a b?u=http://x.example/\xC4\xE3 %41%2f", "", "", "", false,
                    "/a%20b?u=http://x.example/%C4%E3%20%41%2f", "GET", kGetHeaders, ""},
        RequestCase{"CompressedAnswersAsked",
                    "",
                    "/z",
                    "",
                    "",
                    "",
                    true,
                    "/z",
                    "GET",
                    {kUserAgent, kAccept, "Referer: {referer}", "Accept-Language: zh-cn",
                     "Accept-Encoding: gzip, deflate"},
                    ""},
        RequestCase{"ExtraLineSuppressesTheDefaultOfItsName",
                    "",
                    "/x",
                    "",
                    "",
                    "accept: text/plain\r\nX-Extra: 1\r\n",
                    false,
                    "/x",
                    "GET",
                    {kUserAgent, "Referer: {referer}", "Accept-Language: zh-cn",
                     "accept: text/plain", "X-Extra: 1"},
                    ""}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(HttpRequestTest, RefusedUrlsSendNothing) {
  ScriptedServer server(Answer(CannedResponse(200, "", "ok")));
  ASSERT_TRUE(server.ok());
  const std::string base = server.Url("");
  const std::vector<std::string> urls = {
      "",
      "   ",
      base + "/a\r\nX-Injected: 1",
      base + "/a\nX-Injected: 1",
      base + "/a\x7F",
      base + "/a\tb",
      base + "/a\x01",
      "127.0.0.1:" + std::to_string(server.port()) + "/no-scheme",
      "ftp://127.0.0.1:" + std::to_string(server.port()) + "/",
      "file:///etc/hostname",
      "http://" + std::string(300, 'h') + "/",
      base + "/" + std::string(2100, 'p'),
      "http://" + std::string(129, 'u') + ":pw@127.0.0.1:" + std::to_string(server.port()) + "/",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url.substr(0, 80));
    HttpResult result = Get(url);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.status, 0);
  }
  HttpRequestInput badMethod;
  badMethod.url = base + "/";
  badMethod.method = "GET /evil";
  EXPECT_EQ(Fetch(badMethod).text, "");
  HttpRequestInput badHeader;
  badHeader.url = base + "/";
  badHeader.extraHeaders = "X-A: 1\rX-B: 2";
  EXPECT_EQ(Fetch(badHeader).text, "");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpRequestTest, LongestAllowedPathIsSent) {
  ScriptedServer server(Answer(CannedResponse(200, "", "ok")));
  const std::string path = "/" + std::string(2047, 'p');
  EXPECT_EQ(Get(server.Url(path)).text, "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].requestLine, "GET " + path + " HTTP/1.1");
}

TEST(HttpRequestTest, ExplicitProxyGetsTheAbsoluteUrl) {
  ScriptedServer proxy(Answer(CannedResponse(200, "", "via proxy")));
  HttpRequestInput input;
  input.url = "http://shortener.invalid/api?x=1";
  input.proxy = proxy.Url("");
  HttpResult result = Fetch(input);
  EXPECT_EQ(result.text, "via proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  const RecordedRequest r = proxy.Requests()[0];
  EXPECT_EQ(r.requestLine, "GET http://shortener.invalid/api?x=1 HTTP/1.1");
  EXPECT_EQ(r.Header("Host"), "shortener.invalid");
  EXPECT_EQ(r.Header("Referer"), "http://shortener.invalid/api?x=1");
}

// ---- the answer -------------------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  std::string response;
  std::string expectedText;
  long expectedStatus;
  bool expectedConverted;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerSteps : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerSteps, TurnTheBodyIntoTheText) {
  const AnswerCase& c = GetParam();
  ScriptedServer server(Answer(c.response));
  HttpResult result = Get(server.Url("/"));
  EXPECT_EQ(result.text, c.expectedText);
  EXPECT_EQ(result.status, c.expectedStatus);
  EXPECT_EQ(result.convertedFromUtf8, c.expectedConverted);
}

const std::string kUtf8 = "\xE7\x9F\xAD\xE7\xBD\x91\xE5\x9D\x80 ok";  // "短网址 ok"
const std::string kCp936 = "\xB6\xCC\xCD\xF8\xD6\xB7 ok";

std::string ChunkedResponse(std::string_view headerLines, std::string_view body) {
  return "HTTP/1.1 200 OK\r\n" + std::string(headerLines) +
         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + Chunked(body, 7);
}

INSTANTIATE_TEST_SUITE_P(
    HttpRequest, AnswerSteps,
    ::testing::Values(
        AnswerCase{"ErrorStatusPageIsTheAnswer", CannedResponse(404, "", "<h1>missing</h1>"),
                   "<h1>missing</h1>", 404, false},
        AnswerCase{"EmptyBody", CannedResponse(200, "", ""), "", 200, false},
        AnswerCase{"GzipWithoutAsking",
                   CannedResponse(200, "Content-Encoding: gzip\r\n", test::GzipMember("zipped")),
                   "zipped", 200, false},
        AnswerCase{
            "GzipChunked",
            ChunkedResponse("Content-Encoding:  gzip \r\n", test::GzipMember("chunked and zipped")),
            "chunked and zipped", 200, false},
        AnswerCase{"RawDeflateLabelledDeflate",
                   CannedResponse(200, "Content-Encoding: deflate\r\n", test::RawDeflate("raw")),
                   "raw", 200, false},
        AnswerCase{"CapitalisedGzipUntouched",
                   CannedResponse(200, "Content-Encoding: GZIP\r\n", "\x1f\x8bnot"), "\x1f\x8bnot",
                   200, false},
        AnswerCase{"Utf8Converted",
                   CannedResponse(200, "Content-Type: text/html; charset=utf-8\r\n", kUtf8), kCp936,
                   200, true},
        AnswerCase{"Utf8CapitalsConverted",
                   CannedResponse(200, "Content-Type: text/html; Charset=UTF-8\r\n", kUtf8), kCp936,
                   200, true},
        AnswerCase{
            "UnrepresentableCharacterBecomesQuestionMark",
            CannedResponse(200, "Content-Type: text/plain;charset=utf-8\r\n", "a\xF0\x9F\x98\x80z"),
            "a?z", 200, true},
        AnswerCase{"NoCharsetBytesUnchanged",
                   CannedResponse(200, "Content-Type: text/html\r\n", kUtf8), kUtf8, 200, false},
        AnswerCase{"GzipThenUtf8",
                   CannedResponse(200,
                                  "Content-Encoding: gzip\r\nContent-Type: text/html; "
                                  "charset=utf-8\r\n",
                                  test::GzipMember(kUtf8)),
                   kCp936, 200, true},
        AnswerCase{"ZeroByteCutsTheText", CannedResponse(200, "", std::string("before\0after", 12)),
                   "before", 200, false}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(HttpRequestTest, RedirectsAreFollowedAndOnlyTheFinalAnswerCounts) {
  ScriptedServer server([](ScriptedConnection& c) {
    const std::string& line = c.request().requestLine;
    if (line.starts_with("GET /first ")) {
      c.Send(CannedResponse(302, "Location: /second\r\nContent-Encoding: identity\r\n",
                            "redirect page"));
    } else if (line.starts_with("GET /second ")) {
      c.Send(CannedResponse(301, "Location: /final?x=1\r\n", ""));
    } else {
      c.Send(CannedResponse(200, "Content-Encoding: gzip\r\nX-Final: yes\r\n",
                            test::GzipMember("final body")));
    }
  });
  HttpResult result = Get(server.Url("/first"));
  EXPECT_EQ(result.text, "final body");
  EXPECT_EQ(result.status, 200);
  EXPECT_TRUE(result.rawHeaders.starts_with("HTTP/1.1 200 "));
  EXPECT_NE(result.rawHeaders.find("X-Final: yes\r\n"), std::string::npos);
  std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].requestLine, "GET /final?x=1 HTTP/1.1");
}

TEST(HttpRequestTest, PostRedirectedWith302BecomesGet) {
  ScriptedServer server([](ScriptedConnection& c) {
    if (c.request().requestLine.starts_with("POST "))
      c.Send(CannedResponse(302, "Location: /done\r\n", ""));
    else
      c.Send(CannedResponse(200, "", "done"));
  });
  HttpRequestInput input;
  input.url = server.Url("/form");
  input.method = "post";
  input.body = "url=x";
  EXPECT_EQ(Fetch(input).text, "done");
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].requestLine, "GET /done HTTP/1.1");
  EXPECT_EQ(server.Requests()[1].body, "");
}

TEST(HttpRequestTest, NoRedirectFlagDeliversTheRedirectPage) {
  ScriptedServer server(Answer(CannedResponse(302, "Location: /elsewhere\r\n", "moved")));
  HttpRequestInput input;
  input.url = server.Url("/");
  input.flags = kHttpNoRedirect;
  HttpResult result = Fetch(input);
  EXPECT_EQ(result.text, "moved");
  EXPECT_EQ(result.status, 302);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(HttpRequestTest, CookiesAreKeptInMemoryAndSentBackToTheSite) {
  ScriptedServer server([](ScriptedConnection& c) {
    if (c.request().requestLine.starts_with("GET /login "))
      c.Send(CannedResponse(
          200, "Set-Cookie: scripted_session=abc123; Path=/\r\nSet-Cookie: scripted_lang=zh\r\n",
          "hi"));
    else
      c.Send(CannedResponse(200, "", "cookie=" + c.request().Header("Cookie")));
  });
  HttpResult login = Get(server.Url("/login"));
  EXPECT_EQ(login.cookies, "scripted_session=abc123; Path=/\r\nscripted_lang=zh");
  const std::string sent = Get(server.Url("/next")).text;
  EXPECT_NE(sent.find("scripted_session=abc123"), std::string::npos) << sent;
  EXPECT_NE(sent.find("scripted_lang=zh"), std::string::npos) << sent;

  HttpRequestInput without;
  without.url = server.Url("/next");
  without.flags = kHttpNoCookies;
  EXPECT_EQ(Fetch(without).text, "cookie=");
}

// ---- hostile servers --------------------------------------------------------------------------

TEST(HttpRequestHostileTest, GzipBombStopsAtTheDecodedCap) {
  const std::string bomb = test::GzipBomb(std::size_t{2} << 30);  // 2 GiB of 'a'
  ASSERT_LT(bomb.size(), std::size_t{4} << 20);
  ScriptedServer server(Answer(CannedResponse(200, "Content-Encoding: gzip\r\n", bomb)));
  HttpLimits limits = FastLimits();
  HttpResult result = Get(server.Url("/"), limits);
  ASSERT_EQ(result.text.size(), limits.maxDecodedBytes);
  EXPECT_EQ(result.text.find_first_not_of('a'), std::string::npos);
}

TEST(HttpRequestHostileTest, EndlessChunkedBodyStopsAtTheBodyCapKeepingWhatCame) {
  ScriptedServer server([](ScriptedConnection& c) {
    if (!c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    const std::string chunk = Chunked(std::string(8192, 'x'), 8192).substr(0, 8192 + 8);
    while (c.Send(chunk)) {
    }
  });
  HttpLimits limits = FastLimits();
  limits.maxBodyBytes = std::size_t{3} << 20;
  HttpResult result = Get(server.Url("/"), limits);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.text, std::string(limits.maxBodyBytes, 'x'));
}

TEST(HttpRequestHostileTest, RedirectLoopEndsAfterTwentyHops) {
  ScriptedServer server(Answer(CannedResponse(302, "Location: /again\r\n", "loop")));
  HttpResult result = Get(server.Url("/"));
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(server.Requests().size(), 21u);
}

TEST(HttpRequestHostileTest, RedirectToAnotherSchemeIsNotFollowed) {
  for (std::string target : {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(target);
    ScriptedServer server(Answer(CannedResponse(302, "Location: " + target + "\r\n", "moved")));
    HttpResult result = Get(server.Url("/"));
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST(HttpRequestHostileTest, ConnectionResetPartWayKeepsThePartialBody) {
  ScriptedServer server([](ScriptedConnection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(3000, 'p'));
    c.Sleep(100ms);
    c.Reset();
  });
  HttpResult result = Get(server.Url("/"));
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.text, std::string(3000, 'p'));
}

TEST(HttpRequestHostileTest, ResetPartWayThroughGzipKeepsWhatDecodes) {
  std::string plain;
  for (int i = 0; i < 20000; ++i) plain += std::to_string(i) + " ";
  const std::string zipped = test::GzipMember(plain);
  ScriptedServer server([&](ScriptedConnection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(zipped.size()) + "\r\n\r\n" + zipped.substr(0, zipped.size() / 2));
    c.Sleep(100ms);
    c.Reset();
  });
  HttpResult result = Get(server.Url("/"));
  EXPECT_GT(result.text.size(), 0u);
  EXPECT_LT(result.text.size(), plain.size());
  EXPECT_EQ(plain.compare(0, result.text.size(), result.text), 0);
}

TEST(HttpRequestHostileTest, StallInTheBodyEndsAfterTheStallTimeKeepingWhatCame) {
  ScriptedServer server([](ScriptedConnection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst part");
    c.Sleep(20s);
  });
  HttpLimits limits = FastLimits();
  limits.stallTimeout = 300ms;
  const auto start = Clock::now();
  HttpResult result = Get(server.Url("/"), limits);
  EXPECT_LT(Since(start), 5s);
  EXPECT_EQ(result.text, "first part");
  server.Stop();
}

TEST(HttpRequestHostileTest, SilentServerEndsAfterTheStallTimeWithNothing) {
  ScriptedServer server([](ScriptedConnection& c) { c.Sleep(20s); });
  HttpLimits limits = FastLimits();
  limits.stallTimeout = 300ms;
  const auto start = Clock::now();
  HttpResult result = Get(server.Url("/"), limits);
  EXPECT_LT(Since(start), 5s);
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(result.status, 0);
  server.Stop();
}

TEST(HttpRequestHostileTest, SlowTrickleThatKeepsMovingIsReadToItsEnd) {
  ScriptedServer server([](ScriptedConnection& c) {
    c.Trickle(CannedResponse(200, "", "slow but steady"), 4, 60ms);
  });
  // libcurl reports a header line only once it is complete, so the stall time-out must be well
  // above the time one trickled header line takes (about five pauses).
  HttpLimits limits = FastLimits();
  limits.stallTimeout = 1500ms;
  EXPECT_EQ(Get(server.Url("/"), limits).text, "slow but steady");
}

TEST(HttpRequestHostileTest, EndlessHeaderBlockEndsWithNothing) {
  ScriptedServer server([](ScriptedConnection& c) {
    if (!c.Send("HTTP/1.1 200 OK\r\n")) return;
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    while (c.Send(line)) {
    }
  });
  HttpResult result = Get(server.Url("/"));
  EXPECT_EQ(result.text, "");
}

TEST(HttpRequestHostileTest, GarbageInsteadOfAnAnswerYieldsNothing) {
  ScriptedServer server(Answer("this is not HTTP at all\r\n\r\n"));
  EXPECT_EQ(Get(server.Url("/")).text, "");
}

TEST(HttpRequestHostileTest, ClosedPortYieldsNothing) {
  int port = 0;
  {
    ScriptedServer server(nullptr);
    port = server.port();
  }
  EXPECT_EQ(Get("http://127.0.0.1:" + std::to_string(port) + "/").text, "");
}

// ---- the wait ---------------------------------------------------------------------------------

class GiveUpWaiter final : public Waiter {
 public:
  bool Wait(Completion&, std::chrono::milliseconds) override { return false; }
};

TEST(HttpRequestWaitTest, AbandonedExchangeYieldsNothingAndEndsItsConnectionSoon) {
  std::atomic<bool> peerClosed{false};
  ScriptedServer server([&](ScriptedConnection& c) {
    peerClosed = c.WaitForPeerClose(5s);
    c.Send(CannedResponse(200, "", "too late"));
  });
  HttpLimits limits = FastLimits();
  limits.waitLimit = 200ms;
  limits.stallTimeout = 60s;
  HttpRequestInput input;
  input.url = server.Url("/slow");
  const auto start = Clock::now();
  auto exchange = StartHttpRequest(input, limits);
  BlockingWaiter waiter;
  HttpResult result = AwaitHttpRequest(exchange, waiter);
  EXPECT_LT(Since(start), 3s);
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(result.status, 0);
  server.Stop();  // joins the script, which saw the worker drop the connection
  EXPECT_TRUE(peerClosed);
  // However late the worker ends, nothing is delivered any more.
  BlockingWaiter again;
  EXPECT_EQ(AwaitHttpRequest(exchange, again).text, "");
}

TEST(HttpRequestWaitTest, WaiterThatGivesUpAbandonsTheExchange) {
  ScriptedServer server(Answer(CannedResponse(200, "", "answer")));
  GiveUpWaiter waiter;
  auto exchange = StartHttpRequest(UrlOnly(server.Url("/")), FastLimits());
  EXPECT_EQ(AwaitHttpRequest(exchange, waiter).text, "");
  std::this_thread::sleep_for(200ms);
  BlockingWaiter blocking;
  EXPECT_EQ(AwaitHttpRequest(exchange, blocking).text, "");
}

TEST(HttpRequestWaitTest, ResultIsDeliveredOnce) {
  ScriptedServer server(Answer(CannedResponse(200, "", "once")));
  auto exchange = StartHttpRequest(UrlOnly(server.Url("/")), FastLimits());
  BlockingWaiter waiter;
  EXPECT_EQ(AwaitHttpRequest(exchange, waiter).text, "once");
  EXPECT_EQ(AwaitHttpRequest(exchange, waiter).text, "");
}

TEST(HttpRequestWaitTest, CancelAllEndsHangingExchangesAtOnce) {
  ScriptedServer server([](ScriptedConnection& c) { c.Sleep(30s); });
  HttpLimits limits;  // the 90-second defaults: only the cancel can end these soon
  std::vector<std::shared_ptr<PendingExchange>> exchanges;
  for (int i = 0; i < 3; ++i)
    exchanges.push_back(StartHttpRequest(UrlOnly(server.Url("/")), limits));
  std::this_thread::sleep_for(150ms);
  const auto start = Clock::now();
  CancelAllHttpRequests();
  BlockingWaiter waiter;
  for (auto& exchange : exchanges) EXPECT_EQ(AwaitHttpRequest(exchange, waiter).text, "");
  EXPECT_LT(Since(start), 2s);
  server.Stop();
  // Exchanges started afterwards run normally.
  ScriptedServer next(Answer(CannedResponse(200, "", "fine")));
  EXPECT_EQ(Get(next.Url("/")).text, "fine");
}

TEST(HttpRequestWaitTest, ExchangesRunSideBySide) {
  ScriptedServer server([](ScriptedConnection& c) {
    c.Sleep(100ms);
    c.Send(CannedResponse(200, "", c.request().requestLine.substr(4, 3)));
  });
  std::vector<std::shared_ptr<PendingExchange>> exchanges;
  for (int i = 0; i < 6; ++i)
    exchanges.push_back(
        StartHttpRequest(UrlOnly(server.Url("/r" + std::to_string(i))), FastLimits()));
  BlockingWaiter waiter;
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(AwaitHttpRequest(exchanges[i], waiter).text, "/r" + std::to_string(i));
}

}  // namespace
}  // namespace brevimo
