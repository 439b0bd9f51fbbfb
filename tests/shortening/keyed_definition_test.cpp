// Definitions for keyed APIs: header lines, JSON bodies, PUT, and the secrets and environment
// variables they use, from the settings file to the bytes a loopback server receives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/input_encoding.h"
#include "shortening/shortening_run.h"
#include "support/error_text.h"
#include "support/scripted_server.h"

namespace brevimo {
namespace {

using test::CannedResponse;
using test::ErrorText;
using test::ScriptedConnection;
using test::ScriptedServer;

constexpr const char* kSecret = "s3cr3t-VALUE";

void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

// The catalogue of a settings text that must load.
Catalogue CatalogueOf(const std::string& text) {
  const SettingsLoad load = ParseSettings(text, "k.ini");
  EXPECT_TRUE(load) << load.error();
  return load ? BuildCatalogue(*load) : Catalogue{};
}

TEST(KeyedDefinition, FaultsNameTheLineAndNeverTheSecret) {
  SetVariable("BREVIMO_TEST_UNSET", nullptr);
  const std::string head = "[services]\nask = a\n[service.a]\n";
  const std::string url = "url = https://s.example/new\n";
  const std::string secrets = std::string("[secrets]\nK = ") + kSecret + "\n";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {head + url + "header = X Key: 1\n",
       "k.ini:5: [service.a] header: a header's name is a token (letters, digits and "
       "!#$%&'*+-.^_`|~), written right before its ':'"},
      {head + url + "header = X-Key 1\n", "k.ini:5: [service.a] header: Name: value is expected"},
      {head + url + "header = X-Key:\n",
       "k.ini:5: [service.a] header: a value is expected after ':'"},
      {head + url + "header = content-type: text/plain\n",
       "k.ini:5: [service.a] header: Content-Type is not set by a header line (contentType sets "
       "it)"},
      {head + url + "header = Host: other.example\n",
       "k.ini:5: [service.a] header: Host is not set by a header line"},
      {head + url + "header = X-Long: {address}\n",
       "k.ini:5: [service.a] header: a header holds no placeholder but {secret:NAME} and "
       "{env:NAME}"},
      {head + url + "header = X-Key: a\x7f\n",
       "k.ini:5: [service.a] header: control characters are not allowed"},
      {head + url + "contentType = application/json\n",
       "k.ini:5: [service.a] contentType: it goes with method = POST or PUT only"},
      {head + "method = POST\n" + url + "contentType = json\n",
       "k.ini:6: [service.a] contentType: TYPE/SUBTYPE is expected, as in application/json"},
      // The body is checked once the section is read: contentType may come after it.
      {head + "method = PUT\n" + url + "body = {\"u\": {url}}\ncontentType = application/json\n",
       "k.ini:6: [service.a] body: the body is not JSON once its placeholders are filled (a "
       "placeholder stands inside a JSON string: \"{url}\")"},
      {head + "method = POST\n" + url +
           "contentType = application/vnd.api+json\nbody = {\"u\": \"{url}\"\n",
       "k.ini:7: [service.a] body: the body is not JSON once its placeholders are filled (a "
       "placeholder stands inside a JSON string: \"{url}\")"},
      {head + "url = https://s.example/?u={url}&k={secret:bad.name}\n",
       "k.ini:4: [service.a] url: the NAME of {secret:NAME} or {env:NAME} holds only letters, "
       "digits, '-' and '_'"},
      // A secret or variable the asked service needs: at the line that uses it, at the end.
      {head + url + "header = Authorization: Bearer {secret:TOKEN}\n" + secrets,
       "k.ini:5: [service.a] header: secret TOKEN is not set (give it in [secrets]: TOKEN = ...)"},
      {head + "method = POST\n" + url + "body = k={env:BREVIMO_TEST_UNSET}\n",
       "k.ini:6: [service.a] body: environment variable BREVIMO_TEST_UNSET is not set"},
      // A [secrets] line's fault names the line, and at most the NAME.
      {std::string("[secrets]\n") + kSecret + "\n",
       "k.ini:2: [secrets]: NAME = value is expected ('=' not found)"},
      {std::string("[secrets]\nK = ") + kSecret + "\x01\n",
       "k.ini:2: [secrets] K: control characters are not allowed"},
      {std::string("[secrets]\nbad name = ") + kSecret + "\n",
       "k.ini:2: [secrets]: a secret's NAME holds only letters, digits, '-' and '_'"},
      {secrets + "K = other\n", "k.ini:3: [secrets] K given twice"},
      {"[secrets]\nK =\n", "k.ini:2: [secrets] K: a value is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SettingsLoad load = ParseSettings(c.text, "k.ini");
    EXPECT_EQ(ErrorText(load), c.error);
    EXPECT_EQ(ErrorText(load).find(kSecret), std::string::npos);
  }
}

TEST(KeyedDefinition, ADefinitionNotAskedMayWaitForItsKey) {
  SetVariable("BREVIMO_TEST_UNSET", nullptr);
  const std::string definitions =
      "[service.a]\nurl = https://a.example/?k={secret:A}&e={env:BREVIMO_TEST_UNSET}\n"
      "[service.b]\nurl = https://b.example/?u={url}\n";
  EXPECT_TRUE(ParseSettings(definitions + "[services]\nask = b\n", "k.ini"));
  EXPECT_EQ(ErrorText(ParseSettings(definitions + "[services]\nask = b a\n", "k.ini")),
            "k.ini:2: [service.a] url: secret A is not set (give it in [secrets]: A = ...)");
  // Settings made in code without the value: the request is refused, never sent without it.
  Settings settings = BuiltInSettings();
  ServiceDefinition keyed;
  keyed.name = "a";
  keyed.url = "https://a.example/?k={secret:A}";
  settings.services.push_back(keyed);
  settings.ask = {"a"};
  const Catalogue catalogue = BuildCatalogue(settings);
  ASSERT_EQ(catalogue.size(), 1u);
  EXPECT_EQ(ErrorText(BuildRequest(catalogue[0], "example.com")), "{secret:A} is not set");
}

struct RequestCase {
  const char* name;
  std::string keys;  // of [service.t]
  std::string url;
  std::string body;
  std::string headers;
  const char* method = "GET";
};

TEST(KeyedDefinition, TheRequestEachDefinitionMakes) {
  SetVariable("BREVIMO_TEST_KEY", "env&key");
  const std::string input = "example.com/a?b=1";
  const std::string form = "http%3A%2F%2Fexample.com/a%3Fb%3D1";
  const RequestCase cases[] = {
      {"headers in the order written, after Accept",
       "url = https://s.example/new\naccept = application/json\nheader = X-B: 2\n"
       "header = Authorization: Bearer {secret:TOKEN}\nheader = X-A: 1 {env:BREVIMO_TEST_KEY}\n",
       "https://s.example/new", "",
       std::string("Accept: application/json\r\nX-B: 2\r\nAuthorization: Bearer ") + kSecret +
           "\r\nX-A: 1 env&key\r\n"},
      {"a secret in the URL and a form body is form-encoded",
       "method = POST\nurl = https://s.example/new?key={secret:AMP}\nbody = "
       "u={url}&s={env:BREVIMO_TEST_KEY}\n",
       "https://s.example/new?key=a%26b%3Dc", "u=" + form + "&s=env%26key", "", "POST"},
      {"JSON body, PUT",
       "method = PUT\nurl = https://s.example/links\ncontentType = application/json\n"
       "body = {\"long_url\": \"{url}\", \"key\": \"{secret:AMP}\", \"domain\": \"bit.ly\"}\n",
       "https://s.example/links",
       "{\"long_url\": \"http://example.com/a?b=1\", \"key\": \"a&b=c\", \"domain\": \"bit.ly\"}",
       "Content-Type: application/json\r\n", "PUT"},
      {"PUT without a body", "method = PUT\nurl = https://s.example/{address}\n",
       "https://s.example/example.com/a%3Fb%3D1", "", "", "PUT"},
      {"a form's own content type",
       "method = POST\nurl = https://s.example/\ncontentType = text/plain; charset=utf-8\n"
       "body = {address}\n",
       "https://s.example/", "example.com/a%3Fb%3D1", "Content-Type: text/plain; charset=utf-8\r\n",
       "POST"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Catalogue catalogue =
        CatalogueOf("[service.t]\n" + c.keys +
                    "[services]\nask = t\n[secrets]\nTOKEN = " + kSecret + "\nAMP = a&b=c\n");
    ASSERT_EQ(catalogue.size(), 1u);
    const auto request = RequestInput(catalogue[0], input);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->url, c.url);
    EXPECT_EQ(request->body, c.body);
    EXPECT_EQ(request->extraHeaders, c.headers);
    EXPECT_EQ(request->method.empty() ? std::string("GET") : request->method, c.method);
    // What is listed shows the placeholders.
    EXPECT_EQ(catalogue[0].urlText.find("a&b=c"), std::string::npos);
  }
}

TEST(KeyedDefinition, EveryPlaceholderOfAJsonBodyIsEscapedForAnyAddress) {
  const Catalogue catalogue = CatalogueOf(
      "[service.t]\nmethod = POST\nurl = https://s.example/\ncontentType = application/json\n"
      "body = {\"a\": \"{address}\", \"u\": \"{url}\", \"i\": \"{uri}\", \"k\": \"{secret:K}\"}\n"
      "[services]\nask = t\n[secrets]\nK = q\"\\z\n");
  ASSERT_EQ(catalogue.size(), 1u);
  const char* addresses[] = {
      "example.com/\"quoted\"", "example.com/back\\slash\\\\",   "example.com/a\x01\x1f\tb\x7f",
      "例子.example/路径 a",    "https://example.com/😀?q=\"😀\"", "",
  };
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    const auto request = BuildRequest(catalogue[0], address);
    ASSERT_TRUE(request) << request.error();
    const nlohmann::json body = nlohmann::json::parse(request->body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << request->body;
    const PreparedInput prepared = PrepareInput(address);
    EXPECT_EQ(body["a"], prepared.trimmed);
    EXPECT_EQ(body["u"], (prepared.hasScheme ? "" : "http://") + prepared.trimmed);
    EXPECT_EQ(body["i"], prepared.address);
    EXPECT_EQ(body["k"], "q\"\\z");
  }
  // The escapes themselves, and a host in its IDNA form with the path percent-encoded.
  EXPECT_EQ(BuildRequest(catalogue[0], "a\"b\\c\x01")->body,
            R"({"a": "a\"b\\c\u0001", "u": "http://a\"b\\c\u0001", "i": "http://a\"b\\c\u0001", )"
            R"("k": "q\"\\z"})");
  EXPECT_EQ(nlohmann::json::parse(BuildRequest(catalogue[0], "例子.example/路径")->body)["i"],
            "http://xn--fsqu00a.example/%E8%B7%AF%E5%BE%84");
}

TEST(KeyedDefinition, TheBytesALoopbackServerReceives) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.Send(CannedResponse(201, "Content-Type: application/json\r\n",
                                   R"({"link": "https://s.example/k1"})"));
  });
  ASSERT_TRUE(server.ok());
  const Catalogue catalogue = CatalogueOf(
      "[service.t]\nmethod = PUT\nurl = http://127.0.0.1:" + std::to_string(server.port()) +
      "/v4/shorten?sig={secret:SIG}\ncontentType = application/json\n"
      "body = {\"long_url\": \"{uri}\"}\nheader = Authorization: Bearer {secret:TOKEN}\n"
      "header = User-Agent: keyed/1\nheader = X-Api-Key: {secret:TOKEN}\njson = /link\n"
      "[services]\nask = t\n[secrets]\nTOKEN = " +
      kSecret + "\nSIG = 0ab9\n");
  struct Window final : WindowOperations {
    std::string output;
    std::string ReadInputBox() override { return "例子.example/\"x\""; }
    void ClearOutputBox() override { output.clear(); }
    void AppendToOutputBox(std::string_view text) override { output.append(text); }
  } window;
  RunOptions options;
  options.limits.waitLimit = std::chrono::milliseconds(5000);
  EXPECT_EQ(RunShortening(catalogue, window, options), 1);
  EXPECT_EQ(window.output, "https://s.example/k1\r\n");

  const std::vector<test::RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const test::RecordedRequest& request = requests[0];
  EXPECT_EQ(request.requestLine, "PUT /v4/shorten?sig=0ab9 HTTP/1.1");
  EXPECT_EQ(request.body, R"({"long_url": "http://xn--fsqu00a.example/\"x\""})");
  // The defaults first (User-Agent replaced by the definition's, where it stands), then the
  // definition's lines in order.
  std::vector<std::string> names;
  for (const std::string& line : request.headerLines) {
    const std::string name = line.substr(0, line.find(':'));
    if (name != "Host" && name != "Content-Length" && name != "Connection") names.push_back(name);
  }
  const std::vector<std::string> expected = {"Accept",       "Referer",       "Accept-Language",
                                             "Content-Type", "Authorization", "User-Agent",
                                             "X-Api-Key"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Authorization"), std::string("Bearer ") + kSecret);
  EXPECT_EQ(request.Header("User-Agent"), "keyed/1");
  EXPECT_EQ(request.Header("X-Api-Key"), kSecret);
}

// A service that echoes the key (in a redirect's Location it cannot follow, in a rate-limit
// wait, in its link) shows the placeholder in the report, never the key.
TEST(KeyedDefinition, TextsThatComeBackAreMasked) {
  const struct {
    const char* name;
    std::string answer;
    bool echoed;  // the report keeps the text that held the key
  } cases[] = {
      {"link", CannedResponse(200, "", std::string("https://s.example/") + kSecret), true},
      {"retry after",
       CannedResponse(429, std::string("Retry-After: ") + kSecret + "\r\n", "slow down"), true},
      // The request's own messages quote no address.
      {"redirect", CannedResponse(302, std::string("Location: ftp://") + kSecret + "/\r\n", ""),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](ScriptedConnection& connection) { connection.Send(c.answer); });
    ASSERT_TRUE(server.ok());
    const Catalogue catalogue =
        CatalogueOf("[service.t]\nurl = http://127.0.0.1:" + std::to_string(server.port()) +
                    "/?k={secret:K}\n[services]\nask = t\n[secrets]\nK = " + kSecret + "\n");
    struct Keep final : RunObserver {
      std::vector<ServiceReport> reports;
      void ServiceFinished(const ServiceReport& report) override { reports.push_back(report); }
    } keep;
    struct Window final : WindowOperations {
      std::string output;
      std::string ReadInputBox() override { return "example.com"; }
      void ClearOutputBox() override {}
      void AppendToOutputBox(std::string_view text) override { output.append(text); }
    } window;
    RunOptions options;
    options.observer = &keep;
    options.limits.waitLimit = std::chrono::milliseconds(5000);
    RunShortening(catalogue, window, options);
    ASSERT_EQ(keep.reports.size(), 1u);
    const ServiceReport& report = keep.reports[0];
    const std::string shown = report.line + FailureText(report) + window.output;
    EXPECT_EQ(shown.find(kSecret), std::string::npos) << shown;
    EXPECT_EQ(shown.find("{secret:K}") != std::string::npos, c.echoed) << shown;
  }
}

}  // namespace
}  // namespace brevimo
