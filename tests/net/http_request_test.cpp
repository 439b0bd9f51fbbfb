// HttpRequest against a scripted loopback peer: the exact request bytes, the answer steps, hostile
// answers and the wait.
#include "net/http_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "brevimo/version.h"
#include "support/compression.h"
#include "support/proxy.h"
#include "support/scripted_server.h"
#include "support/wine.h"

namespace brevimo {
namespace {

using namespace std::chrono_literals;
using test::CannedResponse;
using test::Chunked;
using test::RecordedRequest;
using test::ScriptedConnection;
using test::ScriptedServer;
using Clock = std::chrono::steady_clock;
using test::RunningUnderWine;

const bool kProxyVariablesCleared = test::ClearProxyVariables();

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
  // Under Wine every socket call goes through the Wine server, and on a loaded machine a reply
  // of the scripted peer may take longer than half a second; rows that test the stall set their
  // own time-out.
  limits.stallTimeout = RunningUnderWine() ? 2s : 500ms;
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

// A text as a header line carries it. libcurl sends every byte as it is. WinHTTP takes headers
// as UTF-16 and picks the bytes itself, so the driver percent-escapes bytes outside ASCII.
std::string SentAsHeader(const std::string& text) {
#ifdef _WIN32
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
#else
  return text;
#endif
}

// Sends the case's request and checks what the server got.
void ExpectRequestBytes(const RequestCase& c) {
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
    if (line == "Referer: {referer}") line = "Referer: " + SentAsHeader(givenUrl);
    expected.push_back(line);
  }
  // Cookies stored by earlier exchanges with this host (any port) may come along; they are
  // checked on their own below.
  std::vector<std::string> sent;
  for (const std::string& line : r.headerLines) {
    if (line.starts_with("Cookie: ")) continue;
#ifdef _WIN32
    // WinHTTP adds this line of its own to every request and lets no caller remove it.
    if (line == "Connection: Keep-Alive") continue;
#endif
    sent.push_back(line);
  }
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(r.body, c.expectedBody);
}

const std::vector<RequestCase> kRequestCases = {
    RequestCase{"EmptyMethodIsGet", "", "/shorten?url=a.example%2Fx&k=1", "", "", "", false,
                "/shorten?url=a.example%2Fx&k=1", "GET", kGetHeaders, ""},
    RequestCase{"LowerCaseMethodIsCapitalised", "", "/p", "get", "", "", false, "/p", "GET",
                kGetHeaders, ""},
    RequestCase{"LeadingWhiteSpaceDropped", " \t \r\n", "/lead", "", "", "", false, "/lead", "GET",
                kGetHeaders, ""},
    RequestCase{"PostCarriesTheBodyByteForByte", "", "/api", "post", kBinaryBody, "", false, "/api",
                "POST", PostHeaders(kBinaryBody.size()), kBinaryBody},
    RequestCase{"PostWithEmptyBody", "", "/api", "POST", "", "", false, "/api", "POST",
                PostHeaders(0), ""},
    RequestCase{"LargePostWithoutExpect", "", "/big", "post", kLargeBody, "", false, "/big", "POST",
                PostHeaders(kLargeBody.size()), kLargeBody},
    RequestCase{"PutCarriesTheBodyAsPostDoes", "", "/links", "put", kBinaryBody, "", false,
                "/links", "PUT", PostHeaders(kBinaryBody.size()), kBinaryBody},
    RequestCase{"GetCarriesNoBody", "", "/g", "", "x=1", "", false, "/g", "GET", kGetHeaders, ""},
    RequestCase{"OtherMethodCarriesNoBody", "", "/d", "delete", "x=1", "", false, "/d", "DELETE",
                kGetHeaders, ""},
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
                {kUserAgent, "Referer: {referer}", "Accept-Language: zh-cn", "accept: text/plain",
                 "X-Extra: 1"},
                ""}};

class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, AreExactlyTheRequestOfTheInputs) { ExpectRequestBytes(GetParam()); }

INSTANTIATE_TEST_SUITE_P(HttpRequest, RequestBytes, ::testing::ValuesIn(kRequestCases),
                         [](const ::testing::TestParamInfo<RequestCase>& info) {
                           return std::string(info.param.name);
                         });

// One thread's exchanges may run on the same connection handle one after another: nothing of a
// request (a method, a body) carries over into the next.
TEST(HttpRequestTest, RequestsOneAfterAnotherCarryNothingOver) {
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < kRequestCases.size(); ++i) {
      const RequestCase& c = kRequestCases[round == 0 ? i : kRequestCases.size() - 1 - i];
      SCOPED_TRACE(c.name);
      ExpectRequestBytes(c);
    }
  }
}

TEST(HttpRequestTest, RefusedUrlsSendNothingAndSayWhy) {
  ScriptedServer server(Answer(CannedResponse(200, "", "ok")));
  ASSERT_TRUE(server.ok());
  const std::string base = server.Url("");
  const std::string port = std::to_string(server.port());
  struct Refusal {
    std::string url;
    std::string method;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"", "", "empty address"},
      {"   ", "", "empty address"},
      {base + "/a\r\nX-Injected: 1", "", "control byte in the address"},
      {base + "/a\nX-Injected: 1", "", "control byte in the address"},
      {base + "/a\x7F", "", "control byte in the address"},
      {base + "/a\tb", "", "control byte in the address"},
      {base + "/a\x01", "", "control byte in the address"},
      {"127.0.0.1:" + port + "/no-scheme", "", "not an http or https address"},
      {"ftp://127.0.0.1:" + port + "/", "", "not an http or https address"},
      {"file:///etc/hostname", "", "not an http or https address"},
      {"http://[::1/", "", "address cannot be parsed"},
      {"http://" + std::string(300, 'h') + "/", "", "host name too long"},
      {base + "/?q=" + std::string(8300, 'p'), "",
       "address too long (over 8 KiB as the encoded path and query)"},
      {base + "/?q=" + std::string(8300, 'p'), "get",
       "address too long (over 8 KiB as the encoded path and query)"},
      {base + "/" + std::string(8192, 'p'), "",
       "address too long (over 8 KiB as the encoded path and query)"},
      {base + "/?q=" + std::string(8300, 'p'), "post",
       "address too long (over 8 KiB as the encoded path and query)"},
      {"http://" + std::string(129, 'u') + ":pw@127.0.0.1:" + port + "/", "",
       "user name or password too long"},
      {"http://u:" + std::string(129, 'p') + "@127.0.0.1:" + port + "/", "",
       "user name or password too long"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.url.substr(0, 80) + " " + refusal.method);
    HttpRequestInput input;
    input.url = refusal.url;
    input.method = refusal.method;
    HttpResult result = Fetch(input);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error.code, HttpErrorCode::kAddressRefused);
    EXPECT_EQ(result.error.message, refusal.message);
  }
  HttpRequestInput badMethod;
  badMethod.url = base + "/";
  badMethod.method = "GET /evil";
  HttpResult result = Fetch(badMethod);
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(result.error.code, HttpErrorCode::kAddressRefused);
  HttpRequestInput badHeader;
  badHeader.url = base + "/";
  badHeader.extraHeaders = "X-A: 1\rX-B: 2";
  result = Fetch(badHeader);
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(result.error.code, HttpErrorCode::kAddressRefused);
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpRequestTest, LongestAllowedAddressesAreSent) {
  ScriptedServer server(Answer(CannedResponse(200, "", "ok")));
  const std::string longPath = "/" + std::string(8191, 'p');
  const std::string longQuery = "/s?q=" + std::string(8000, 'q');
  HttpResult result = Get(server.Url(longPath));
  EXPECT_EQ(result.text, "ok");
  EXPECT_FALSE(result.error);
  EXPECT_EQ(Get(server.Url(longQuery)).text, "ok");
  HttpRequestInput post;
  post.url = server.Url(longQuery);
  post.method = "post";
  post.body = "x=1";
  EXPECT_EQ(Fetch(post).text, "ok");
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].requestLine, "GET " + longPath + " HTTP/1.1");
  EXPECT_EQ(requests[1].requestLine, "GET " + longQuery + " HTTP/1.1");
  EXPECT_EQ(requests[2].requestLine, "POST " + longQuery + " HTTP/1.1");
  EXPECT_EQ(requests[2].body, "x=1");
}

TEST(HttpRequestTest, FirstHopToAnUnspecifiedAddressIsTheCallersChoice) {
#ifdef _WIN32
  // Windows itself refuses to connect to 0.0.0.0; Wine passes the connect on to Linux.
  if (!RunningUnderWine()) GTEST_SKIP() << "Windows does not connect to 0.0.0.0";
#endif
  ScriptedServer server(Answer(CannedResponse(200, "", "ok")));
  HttpResult result = Get("http://0.0.0.0:" + std::to_string(server.port()) + "/");
  EXPECT_EQ(result.text, "ok");  // Linux connects 0.0.0.0 to this host
  EXPECT_FALSE(result.error);
}

TEST(HttpRequestTest, ExplicitProxyGetsTheAbsoluteUrl) {
  // Wine's WinHTTP ignores a proxy set on a request handle and connects to the host itself.
  if (RunningUnderWine()) GTEST_SKIP() << "Wine ignores WINHTTP_OPTION_PROXY on a request";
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
  bool expectedUtf8;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerSteps : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerSteps, TurnTheBodyIntoTheText) {
  const AnswerCase& c = GetParam();
  ScriptedServer server(Answer(c.response));
  HttpResult result = Get(server.Url("/"));
  EXPECT_EQ(result.text, c.expectedText);
  EXPECT_EQ(result.status, c.expectedStatus);
  EXPECT_EQ(result.utf8, c.expectedUtf8);
}

// An answer with one header line of `bytes`, its line end included, and the body "ok".
std::string WithHeaderLine(std::size_t bytes) {
  return "HTTP/1.1 200 OK\r\nX-Long: " + std::string(bytes - 10, 'l') +
         "\r\nContent-Length: 2\r\n\r\nok";
}

// `count` header lines of `bytes` each, line ends included, and the body "ok".
std::string WithHeaderLines(int count, std::size_t bytes) {
  std::string answer = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < count; ++i)
    answer += "X-Long-" + std::to_string(1000 + i) + ": " + std::string(bytes - 15, 'l') + "\r\n";
  return answer + "Content-Length: 2\r\n\r\nok";
}

const std::string kUtf8 = "\xE7\x9F\xAD\xE7\xBD\x91\xE5\x9D\x80 ok";  // "短网址 ok"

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
        AnswerCase{"Utf8KeptAndTold",
                   CannedResponse(200, "Content-Type: text/html; charset=utf-8\r\n", kUtf8), kUtf8,
                   200, true},
        AnswerCase{"Utf8CapitalsTold",
                   CannedResponse(200, "Content-Type: text/html; Charset=UTF-8\r\n", kUtf8), kUtf8,
                   200, true},
        AnswerCase{
            "CharacterOutsideCodePage936Kept",
            CannedResponse(200, "Content-Type: text/plain;charset=utf-8\r\n", "a\xF0\x9F\x98\x80z"),
            "a\xF0\x9F\x98\x80z", 200, true},
        AnswerCase{"NoCharsetBytesUnchanged",
                   CannedResponse(200, "Content-Type: text/html\r\n", kUtf8), kUtf8, 200, false},
        AnswerCase{"GzipThenUtf8",
                   CannedResponse(200,
                                  "Content-Encoding: gzip\r\nContent-Type: text/html; "
                                  "charset=utf-8\r\n",
                                  test::GzipMember(kUtf8)),
                   kUtf8, 200, true},
        // Within both caps: a line of exactly 64 KiB, and a long block of lines under it.
        AnswerCase{"HeaderLineAtTheCap", WithHeaderLine(64 << 10), "ok", 200, false},
        AnswerCase{"ManyLongHeaderLines", WithHeaderLines(45, 3000), "ok", 200, false},
        AnswerCase{"ZeroByteCutsTheText", CannedResponse(200, "", std::string("before\0after", 12)),
                   "before", 200, false},
        AnswerCase{"ZeroByteCutsAUtf8Text",
                   CannedResponse(200, "Content-Type: text/plain; charset=utf-8\r\n",
                                  kUtf8 + std::string("\0after", 6)),
                   kUtf8, 200, true}),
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

// The next hop asks for the path the Location writes: an escaped '/' stays escaped, "%2F..%2F" is
// no way up, and only literal dot segments are removed.
TEST(HttpRequestTest, RedirectsAreFollowedToThePathAsWritten) {
  const struct {
    const char* location;
    std::string target;  // the request target of the hop after the redirect
  } cases[] = {
      {"/a%2Fb", "/a%2Fb"},
      {"/x/a%2F..%2Fb", "/x/a%2F..%2Fb"},
      {"a%2F..%2Fb?q=%2F", "/dir/a%2F..%2Fb?q=%2F"},
      {"/x/./a/../b", "/x/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const std::string location = c.location;
    ScriptedServer server([location](ScriptedConnection& connection) {
      if (connection.request().requestLine.starts_with("GET /dir/page "))
        connection.Send(CannedResponse(302, "Location: " + location + "\r\n", "moved"));
      else
        connection.Send(CannedResponse(200, "", "reached"));
    });
    const HttpResult result = Get(server.Url("/dir/page"));
    EXPECT_EQ(result.text, "reached") << result.error.message;
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].requestLine, "GET " + c.target + " HTTP/1.1");
  }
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
  // Wine's WinHTTP keeps a cookie set without a Path attribute for the path of the request that
  // set it (/login and below), so it does not go to /next; libcurl takes "/" as its path.
  if (!RunningUnderWine()) {
    EXPECT_NE(sent.find("scripted_lang=zh"), std::string::npos) << sent;
  }

  HttpRequestInput without;
  without.url = server.Url("/next");
  without.flags = kHttpNoCookies;
  EXPECT_EQ(Fetch(without).text, "cookie=");
  // The store kept them for the exchanges that take cookies.
  const std::string again = Get(server.Url("/next")).text;
  EXPECT_NE(again.find("scripted_session=abc123"), std::string::npos) << again;
}

// ---- hostile servers --------------------------------------------------------------------------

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

// ---- why an exchange failed ------------------------------------------------------------------

// The text a row expects. A large one is given as a count of one byte, so that the table costs
// little in the many test processes that never run the row.
struct ExpectedText {
  ExpectedText(const char* text) : text(text) {}
  ExpectedText(std::string text) : text(std::move(text)) {}
  std::string text;
  std::size_t repeats = 0;  // when set: the text is this many copies of `text`, one byte
};

ExpectedText Repeated(char fill, std::size_t count) {
  ExpectedText expected(std::string(1, fill));
  expected.repeats = count;
  return expected;
}

void ExpectText(const std::string& text, const ExpectedText& expected) {
  if (expected.repeats == 0) {
    EXPECT_EQ(text, expected.text);
    return;
  }
  EXPECT_EQ(text.size(), expected.repeats);
  EXPECT_EQ(text.find_first_not_of(expected.text), std::string::npos);
}

struct FailureCase {
  const char* name;
  test::Script script;  // the server's part; its URL is put for "{base}" in `url`
  std::string url;      // "{port}": its port; "{closed}": a loopback port nothing listens on
  HttpLimits limits;
  HttpErrorCode code;
  std::string message;  // empty: any message (libcurl's wording of read failures varies)
  ExpectedText text;
  long status;
  std::size_t requests;                // how many requests the server saw
  std::chrono::milliseconds within{};  // unless 0: the exchange has ended sooner than this
  // When set: how Wine's WinHTTP ends this exchange otherwise than Windows'; under Wine only the
  // text and the requests the server saw are checked.
  const char* wineDiffers = nullptr;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
    text.replace(at, from.size(), to);
  return text;
}

// Answers with a redirect to `target`, in which "{port}" stands for the server's own port.
test::Script RedirectTo(std::string target) {
  return [target](ScriptedConnection& c) {
    const std::string host = c.request().Header("Host");
    const std::string port = host.substr(host.rfind(':') + 1);
    c.Send(CannedResponse(302, "Location: " + Replaced(target, "{port}", port) + "\r\n", "moved"));
  };
}

HttpLimits Limits(std::function<void(HttpLimits&)> change) {
  HttpLimits limits = FastLimits();
  change(limits);
  return limits;
}

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, SayWhyAndKeepWhatArrived) {
  const FailureCase& c = GetParam();
  ScriptedServer server(c.script);
  ASSERT_TRUE(server.ok());
  std::string url = Replaced(c.url, "{base}", server.Url(""));
  url = Replaced(url, "{port}", std::to_string(server.port()));
  url = Replaced(url, "{closed}", std::to_string(test::ClosedPort()));
  const auto start = Clock::now();
  HttpResult result = Get(url, c.limits);
  if (c.within != 0ms) {
    EXPECT_LT(Since(start), c.within);
  }
  server.Stop();
  EXPECT_EQ(server.Requests().size(), c.requests);
  if (c.wineDiffers != nullptr && RunningUnderWine()) return;  // see the row's wineDiffers
  ExpectText(result.text, c.text);
  EXPECT_EQ(result.error.code, c.code) << result.error.message;
  if (c.message.empty())
    EXPECT_NE(result.error.message, "");
  else
    EXPECT_EQ(result.error.message, c.message);
  EXPECT_EQ(result.status, c.status);
}

test::Script SendThenSleep(std::string bytes) {
  return [bytes](ScriptedConnection& c) {
    c.Send(bytes);
    c.Sleep(20s);
  };
}

test::Script SendThenReset(std::string bytes) {
  return [bytes](ScriptedConnection& c) {
    c.Send(bytes);
    c.Sleep(100ms);
    c.Reset();
  };
}

test::Script Sleeping() {
  return [](ScriptedConnection& c) { c.Sleep(20s); };
}

test::Script EndlessHeaders() {
  return [](ScriptedConnection& c) {
    if (!c.Send("HTTP/1.1 200 OK\r\n")) return;
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    while (c.Send(line)) {
    }
  };
}

// 2 GiB of 'a' in one gzip member, made when a row first uses it.
test::Script GzipBombAnswer() {
  return [](ScriptedConnection& c) {
    static const std::string bomb = test::GzipBomb(std::size_t{2} << 30);
    c.Send(CannedResponse(200, "Content-Encoding: gzip\r\n", bomb));
  };
}

test::Script EndlessChunks() {
  return [](ScriptedConnection& c) {
    if (!c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    const std::string chunk = Chunked(std::string(8192, 'x'), 8192).substr(0, 8192 + 8);
    while (c.Send(chunk)) {
    }
  };
}

const HttpLimits kStallLimits = Limits([](HttpLimits& l) { l.stallTimeout = 300ms; });
const std::string kStalledBody = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst part";
const std::string kGzipped5000 = test::GzipMember(std::string(5000, 'd'));
const std::string kTwoMembers = test::GzipMember("one") + test::GzipMember("two");
// The bomb must come in under 4 MiB, below the body cap, so that only the decoded cap stops it.
const HttpLimits kBombLimits =
    Limits([](HttpLimits& l) { l.maxBodyBytes = (std::size_t{4} << 20) - 1; });
const std::string kCutChunked =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
const std::string kOtherScheme = "redirect to a scheme other than http or https refused";
// Where Wine's WinHTTP differs from Windows'.
constexpr const char* kWineIgnoresTheHeaderCap =
    "Wine's WinHTTP takes no notice of WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE and reads an "
    "endless header block until the wait ends";
constexpr const char* kWineCutsLongHeaderLines =
    "Wine's WinHTTP keeps the first 1,459 characters of each header line and drops the rest "
    "unsaid, so no line or block it gives back is over a cap (Windows gives the block whole)";
constexpr const char* kWineTakesACutChunkAsTheEnd =
    "Wine's WinHTTP ends a chunked body cut off by the close as if it were complete";

using enum HttpErrorCode;

INSTANTIATE_TEST_SUITE_P(
    HttpRequest, Failures,
    ::testing::Values(
        FailureCase{"ClosedPort", nullptr, "http://127.0.0.1:{closed}/", FastLimits(),
                    kConnectRefused, "connect refused", "", 0, 0},
        FailureCase{"UnresolvableName", nullptr, "http://no-such-host.brevimo.invalid/",
                    FastLimits(), kHostNotFound, "host not found", "", 0, 0},
        FailureCase{"SilentServer", Sleeping(), "{base}/", kStallLimits, kTimedOut,
                    "connection stalled", "", 0, 1, 5s},
        FailureCase{"StallInTheBody", SendThenSleep(kStalledBody), "{base}/", kStallLimits,
                    kTimedOut, "connection stalled", "first part", 200, 1, 5s},
        FailureCase{"TooManyRedirects", RedirectTo("/again"), "{base}/",
                    Limits([](HttpLimits& l) { l.maxRedirects = 3; }), kTooManyRedirects,
                    "too many redirects", "", 302, 4},
        FailureCase{"RedirectLoop", RedirectTo("/again"), "{base}/", FastLimits(),
                    kTooManyRedirects, "too many redirects", "", 302, 21},
        FailureCase{"RedirectToFtp", RedirectTo("ftp://127.0.0.1:{port}/"), "{base}/", FastLimits(),
                    kRedirectRefused, kOtherScheme, "", 302, 1},
        FailureCase{"RedirectToFile", RedirectTo("file:///etc/hostname"), "{base}/", FastLimits(),
                    kRedirectRefused, kOtherScheme, "", 302, 1},
        FailureCase{"RedirectToGopher", RedirectTo("gopher://127.0.0.1/"), "{base}/", FastLimits(),
                    kRedirectRefused, kOtherScheme, "", 302, 1},
        FailureCase{"BodyOverTheCap", Answer(CannedResponse(200, "", std::string(5000, 'b'))),
                    "{base}/", Limits([](HttpLimits& l) { l.maxBodyBytes = 1000; }), kOverSizeCap,
                    "body over the size cap", std::string(1000, 'b'), 200, 1},
        FailureCase{"EndlessChunkedBody", EndlessChunks(), "{base}/",
                    Limits([](HttpLimits& l) { l.maxBodyBytes = std::size_t{3} << 20; }),
                    kOverSizeCap, "body over the size cap", Repeated('x', std::size_t{3} << 20),
                    200, 1},
        FailureCase{"DecodedBodyOverTheCap",
                    Answer(CannedResponse(200, "Content-Encoding: gzip\r\n", kGzipped5000)),
                    "{base}/", Limits([](HttpLimits& l) { l.maxDecodedBytes = 1000; }),
                    kOverSizeCap, "decoded body over a size cap", std::string(1000, 'd'), 200, 1},
        FailureCase{"GzipBomb", GzipBombAnswer(), "{base}/", kBombLimits, kOverSizeCap,
                    "decoded body over a size cap", Repeated('a', kBombLimits.maxDecodedBytes), 200,
                    1},
        FailureCase{"TooManyGzipMembers",
                    Answer(CannedResponse(200, "Content-Encoding: gzip\r\n", kTwoMembers)),
                    "{base}/", Limits([](HttpLimits& l) { l.maxGzipMembers = 1; }), kOverSizeCap,
                    "decoded body over a size cap", "one", 200, 1},
        FailureCase{"EndlessHeaderBlock", EndlessHeaders(), "{base}/", FastLimits(), kOverSizeCap,
                    "header block over the size cap", "", 200, 1, 0ms, kWineIgnoresTheHeaderCap},
        // One line over its cap (64 KiB) ends the exchange alike on both drivers, whether it is
        // over libcurl's own limit (100 KiB) too or not.
        FailureCase{"HeaderLineOverTheCap", Answer(WithHeaderLine(80 << 10)), "{base}/",
                    FastLimits(), kOverSizeCap, "header line over the size cap", "", 200, 1, 0ms,
                    kWineCutsLongHeaderLines},
        FailureCase{"MiBHeaderLine", Answer(WithHeaderLine(1 << 20)), "{base}/", FastLimits(),
                    kOverSizeCap, "header line over the size cap", "", 200, 1, 0ms,
                    kWineCutsLongHeaderLines},
        FailureCase{"ManyLinesOverTheBlockCap", Answer(WithHeaderLines(100, 3000)), "{base}/",
                    FastLimits(), kOverSizeCap, "header block over the size cap", "", 200, 1, 0ms,
                    kWineCutsLongHeaderLines},
        FailureCase{"ResetMidBody",
                    SendThenReset("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                  std::string(3000, 'p')),
                    "{base}/", FastLimits(), kReadFailed, "", std::string(3000, 'p'), 200, 1},
        FailureCase{"ClosedBeforeTheDeclaredLength",
                    Answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"), "{base}/",
                    FastLimits(), kReadFailed, "", "short", 200, 1},
        FailureCase{"TruncatedChunkedBody", Answer(kCutChunked), "{base}/", FastLimits(),
                    kReadFailed, "", "hello", 200, 1, 0ms, kWineTakesACutChunkAsTheEnd},
        FailureCase{"ClosedWithoutAnswer", nullptr, "{base}/", FastLimits(), kReadFailed, "", "", 0,
                    1},
        FailureCase{"GarbageInsteadOfAnAnswer", Answer("this is not HTTP at all\r\n\r\n"),
                    "{base}/", FastLimits(), kReadFailed, "answer is not HTTP", "", 0, 1},
        FailureCase{"HttpsToAPlainServer", Answer(CannedResponse(400, "", "plain http")),
                    "https://127.0.0.1:{port}/", FastLimits(), kTlsRefused, "TLS handshake failed",
                    "", 0, 1}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- redirect hops that are refused -----------------------------------------------------------

// A redirect may not lead to an unspecified or link-local address, however the address is spelt.
// The first server answers with a redirect to the row's location, whose "{port}" is the port of a
// second server on 127.0.0.1. Linux connects 0.0.0.0 and ::ffff:0.0.0.0 to the local host, so a
// hop sent there would reach that second server: it must have seen nothing, not even a
// connection. A row with `then` first redirects to the first server by another name ("{self}" is
// its port), which answers /then with a redirect to `then`.
struct RefusedHop {
  const char* name;
  std::string location;
  std::string message;
  std::string then = {};
};

void PrintTo(const RefusedHop& c, std::ostream* os) { *os << c.name; }

test::Script RedirectHops(const RefusedHop& row, int target) {
  return [row, target](ScriptedConnection& c) {
    const std::string host = c.request().Header("Host");
    const std::string self = host.substr(host.rfind(':') + 1);
    const bool then = c.request().requestLine.starts_with("GET /then ");
    std::string location = Replaced(then ? row.then : row.location, "{self}", self);
    location = Replaced(location, "{port}", std::to_string(target));
    c.Send(CannedResponse(302, "Location: " + location + "\r\n", "moved"));
  };
}

// Should a refusal fail, the connect would be tried: give it little time.
const HttpLimits kShortConnect = Limits([](HttpLimits& l) { l.connectTimeout = 300ms; });
const std::string kLinkLocal = "redirect to a link-local address refused";
const std::string kUnspecified = "redirect to an unspecified address refused";

class RefusedHops : public ::testing::TestWithParam<RefusedHop> {};

TEST_P(RefusedHops, AreNeverSent) {
  const RefusedHop& row = GetParam();
  ScriptedServer target(Answer(CannedResponse(200, "", "reached")));
  ScriptedServer first(RedirectHops(row, target.port()));
  ASSERT_TRUE(target.ok() && first.ok());
  const HttpResult result = Get(first.Url("/"), kShortConnect);
  std::this_thread::sleep_for(100ms);  // a hop sent behind the refusal's back lands meanwhile
  target.Stop();
  first.Stop();
  EXPECT_EQ(target.Requests().size(), 0u) << "the refused hop reached the server";
  EXPECT_EQ(first.Requests().size(), row.then.empty() ? 1u : 2u);
  EXPECT_EQ(result.error.code, HttpErrorCode::kRedirectRefused) << result.error.message;
  EXPECT_EQ(result.error.message, row.message);
  EXPECT_EQ(result.status, 302);
  EXPECT_EQ(result.text, "");
}

INSTANTIATE_TEST_SUITE_P(
    HttpRequest, RefusedHops,
    ::testing::Values(
        RefusedHop{"Unspecified", "http://0.0.0.0:{port}/", kUnspecified},
        RefusedHop{"UnspecifiedAsOneNumber", "http://0:{port}/", kUnspecified},
        RefusedHop{"UnspecifiedInHexParts", "http://0x0.0:{port}/", kUnspecified},
        RefusedHop{"UnspecifiedInOctal", "http://00.0.0.0:{port}/", kUnspecified},
        RefusedHop{"UnspecifiedIpv6", "http://[::]:{port}/", kUnspecified},
        RefusedHop{"UnspecifiedMapped", "http://[::ffff:0.0.0.0]:{port}/", kUnspecified},
        RefusedHop{"UnspecifiedMappedInHex", "http://[::ffff:0:0]:{port}/", kUnspecified},
        RefusedHop{"ThisNetwork", "http://0.1.2.3:{port}/", kUnspecified},
        RefusedHop{"LinkLocal", "http://169.254.169.254:{port}/latest/", kLinkLocal},
        RefusedHop{"LinkLocalAsOneNumber", "http://2852039166:{port}/", kLinkLocal},
        RefusedHop{"LinkLocalAsOneHexNumber", "http://0xA9FEA9FE:{port}/", kLinkLocal},
        RefusedHop{"LinkLocalInOctal", "http://0251.0376.0251.0376:{port}/", kLinkLocal},
        RefusedHop{"LinkLocalInThreeParts", "http://169.254.43518:{port}/", kLinkLocal},
        RefusedHop{"LinkLocalIpv4Compatible", "http://[::169.254.169.254]:{port}/", kLinkLocal},
        RefusedHop{"LinkLocalMapped", "http://[::ffff:169.254.169.254]:{port}/", kLinkLocal},
        RefusedHop{"LinkLocalIpv6", "http://[fe80::1]:{port}/", kLinkLocal},
        RefusedHop{"AfterAHopByName", "http://localhost:{self}/then", kUnspecified,
                   "http://0:{port}/"},
        RefusedHop{"AfterAHopAsANumber", "http://2130706433:{self}/then", kLinkLocal,
                   "http://0xA9FEA9FE:{port}/"}),
    [](const ::testing::TestParamInfo<RefusedHop>& info) { return std::string(info.param.name); });

// Through a proxy every connection goes to the proxy, whose address passes; a hop whose host is
// spelt as a refused address is refused all the same, before the proxy is asked for it.
TEST(RefusedHopsThroughAProxy, AreNeverSent) {
  if (RunningUnderWine()) GTEST_SKIP() << "Wine ignores WINHTTP_OPTION_PROXY on a request";
  for (const auto& [location, message] :
       {std::pair{"http://0/", kUnspecified}, std::pair{"http://0xA9FEA9FE/latest/", kLinkLocal},
        std::pair{"http://[::ffff:169.254.169.254]/", kLinkLocal}}) {
    SCOPED_TRACE(location);
    ScriptedServer proxy(
        Answer(CannedResponse(302, "Location: " + std::string(location) + "\r\n", "moved")));
    HttpRequestInput input;
    input.url = "http://127.0.0.1:1/start";
    input.proxy = proxy.Url("");
    const HttpResult result = Fetch(input);
    std::this_thread::sleep_for(100ms);
    proxy.Stop();
    EXPECT_EQ(proxy.Requests().size(), 1u) << "the refused hop went to the proxy";
    EXPECT_EQ(result.error.code, HttpErrorCode::kRedirectRefused) << result.error.message;
    EXPECT_EQ(result.error.message, message);
    EXPECT_EQ(result.status, 302);
  }
}

// A name is checked at the address it resolves to. None resolves to 0.0.0.0 or :: without asking
// a name server (localhost resolves to the loopback), so this runs only where the hosts file
// names one, given in BREVIMO_TEST_NAME_AT_ZERO: hosts_at_zero.sh runs it with a hosts file of
// its own.
TEST(RefusedHopsByName, AreNeverSent) {
  const char* name = std::getenv("BREVIMO_TEST_NAME_AT_ZERO");
  if (name == nullptr || *name == '\0')
    GTEST_SKIP() << "no local name resolves to 0.0.0.0 or :: (set BREVIMO_TEST_NAME_AT_ZERO to one "
                    "that the hosts file maps there)";
  ScriptedServer target(Answer(CannedResponse(200, "", "reached")));
  ScriptedServer first(
      RedirectHops(RefusedHop{"ByName", "http://" + std::string(name) + ":{port}/", kUnspecified},
                   target.port()));
  ASSERT_TRUE(target.ok() && first.ok());
  const HttpResult result = Get(first.Url("/"), kShortConnect);
  std::this_thread::sleep_for(100ms);
  target.Stop();
  EXPECT_EQ(target.Requests().size(), 0u) << "the refused hop reached the server";
  EXPECT_EQ(result.error.code, HttpErrorCode::kRedirectRefused) << result.error.message;
  EXPECT_EQ(result.error.message, kUnspecified);
}

// The check lets every other address through, names and numeric spellings included.
TEST(HttpRequestTest, RedirectsToTheLoopbackInAnySpellingAreFollowed) {
  for (const char* location : {"http://localhost:{port}/", "http://2130706433:{port}/",
                               "http://0x7f.1:{port}/", "http://[::ffff:127.0.0.1]:{port}/"}) {
    SCOPED_TRACE(location);
    ScriptedServer target(Answer(CannedResponse(200, "", "reached")));
    ScriptedServer first(RedirectHops(RefusedHop{"", location, ""}, target.port()));
    const HttpResult result = Get(first.Url("/"));
    EXPECT_EQ(result.text, "reached") << result.error.message;
    EXPECT_EQ(target.Requests().size(), 1u);
  }
}

// ---- the wait ---------------------------------------------------------------------------------

class GiveUpWaiter final : public Waiter {
 public:
  bool Wait(Completion&, std::chrono::milliseconds) override { return false; }
};

// Wine's WinHTTP lets a synchronous call blocked on a silent connection run on when another
// thread closes its request handle (Windows ends the call), so there a cancel takes effect only
// when the stall time-out ends the call.
constexpr const char* kWineCloseDoesNotCancel =
    "Wine's WinHTTP does not end a blocked synchronous call when its handle is closed";

TEST(HttpRequestWaitTest, AbandonedExchangeYieldsNothingAndEndsItsConnectionSoon) {
  if (RunningUnderWine()) GTEST_SKIP() << kWineCloseDoesNotCancel;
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
  EXPECT_EQ(result.error.code, HttpErrorCode::kTimedOut);
  // Stopping the server at once would end the script's wait before the worker, busy elsewhere
  // on a loaded machine, has dropped the connection.
  for (int i = 0; i < 150 && !peerClosed; ++i) std::this_thread::sleep_for(20ms);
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
  HttpResult result = AwaitHttpRequest(exchange, waiter);
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(result.error.code, HttpErrorCode::kCancelled);
  std::this_thread::sleep_for(200ms);
  BlockingWaiter blocking;
  EXPECT_EQ(AwaitHttpRequest(exchange, blocking).text, "");
}

TEST(HttpRequestWaitTest, ResultIsDeliveredOnce) {
  ScriptedServer server(Answer(CannedResponse(200, "", "once")));
  auto exchange = StartHttpRequest(UrlOnly(server.Url("/")), FastLimits());
  BlockingWaiter waiter;
  HttpResult result = AwaitHttpRequest(exchange, waiter);
  EXPECT_EQ(result.text, "once");
  EXPECT_FALSE(result.error);
  EXPECT_EQ(AwaitHttpRequest(exchange, waiter).text, "");
}

TEST(HttpRequestWaitTest, CancelAllEndsHangingExchangesAtOnce) {
  if (RunningUnderWine()) GTEST_SKIP() << kWineCloseDoesNotCancel;
  ScriptedServer server([](ScriptedConnection& c) { c.Sleep(30s); });
  HttpLimits limits;  // the 90-second defaults: only the cancel can end these soon
  std::vector<std::shared_ptr<PendingExchange>> exchanges;
  for (int i = 0; i < 3; ++i)
    exchanges.push_back(StartHttpRequest(UrlOnly(server.Url("/")), limits));
  std::this_thread::sleep_for(150ms);
  const auto start = Clock::now();
  CancelAllHttpRequests();
  BlockingWaiter waiter;
  for (auto& exchange : exchanges) {
    HttpResult result = AwaitHttpRequest(exchange, waiter);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.error.code, HttpErrorCode::kCancelled);
  }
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

// At most maxPerHost exchanges with one server at once; one waiting for its turn ends when its
// caller gives up, without ever connecting.
TEST(HttpRequestWaitTest, ExchangesWithOneServerTakeTurns) {
  std::atomic<int> running{0}, most{0};
  ScriptedServer server([&](ScriptedConnection& c) {
    const int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    c.Sleep(300ms);
    --running;
    c.Send(CannedResponse(200, "", "ok"));
  });
  HttpLimits limits = FastLimits();
  limits.maxPerHost = 2;
  std::vector<std::shared_ptr<PendingExchange>> exchanges;
  for (int i = 0; i < 6; ++i) exchanges.push_back(StartHttpRequest(UrlOnly(server.Url()), limits));
  BlockingWaiter waiter;
  for (const auto& exchange : exchanges) EXPECT_EQ(AwaitHttpRequest(exchange, waiter).text, "ok");
  EXPECT_EQ(most.load(), 2);

  exchanges.clear();
  const std::size_t before = server.Requests().size();
  for (int i = 0; i < 2; ++i) exchanges.push_back(StartHttpRequest(UrlOnly(server.Url()), limits));
  for (const auto start = Clock::now(); running.load() < 2 && Clock::now() - start < 5s;) {
    std::this_thread::sleep_for(5ms);  // both hold their turns before the third asks
  }
  HttpLimits impatient = limits;
  impatient.waitLimit = 50ms;
  const HttpResult third = HttpRequest(UrlOnly(server.Url()), waiter, impatient);
  EXPECT_EQ(third.error.code, HttpErrorCode::kTimedOut);
  for (const auto& exchange : exchanges) EXPECT_EQ(AwaitHttpRequest(exchange, waiter).text, "ok");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.Requests().size(), before + 2) << "the third never connected";
}

// An exchange let in when an earlier one gives its turn back may end the moment it starts (with
// libcurl: its proxy has a scheme libcurl does not speak); its waiter learns so then, not at its
// wait limit.
TEST(HttpRequestWaitTest, AnExchangeThatEndsAsItsTurnComesIsDeliveredAtOnce) {
  ScriptedServer server([](ScriptedConnection& c) {
    c.Sleep(100ms);
    c.Send(CannedResponse(200, "", "ok"));
  });
  HttpLimits limits = FastLimits();
  limits.maxPerHost = 1;
  limits.waitLimit = 20s;
  const auto first = StartHttpRequest(UrlOnly(server.Url()), limits);
  HttpRequestInput endsAtOnce = UrlOnly(server.Url());
  endsAtOnce.proxy = "bogus://127.0.0.1:1";
  const auto second = StartHttpRequest(endsAtOnce, limits);  // waits for the first one's turn
  BlockingWaiter waiter;  // waits for the second while the first runs
  const auto start = Clock::now();
  const HttpResult ended = AwaitHttpRequest(second, waiter);
  // Not left lying until the wait limit ends the waiter's sleep.
  EXPECT_LT(Clock::now() - start, limits.waitLimit / 2);
  EXPECT_NE(ended.error.code, HttpErrorCode::kTimedOut) << ended.error.message;
  EXPECT_EQ(AwaitHttpRequest(first, waiter).text, "ok");
}

}  // namespace
}  // namespace brevimo
