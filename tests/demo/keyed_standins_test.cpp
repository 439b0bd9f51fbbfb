// The keyed services' stand-ins, one table: for each, the request its API takes gets a link that
// redirects to the address; a missing key, a wrong key and a wrong field name get the API's own
// status and error body. Then keyed.ini pointed at them by PointAtKeyedStandIns, and the whole of
// keyed.ini against them through the run.
#include "demo/keyed_standins.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "demo/demo_services.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"
#include "support/scripted_server.h"
#include "support/string_window.h"

namespace brevimo {
namespace {

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

Answer Parse(const std::string& raw) {
  Answer answer;
  const std::size_t end = raw.find("\r\n\r\n");
  answer.head = raw.substr(0, end);
  answer.body = end == std::string::npos ? "" : raw.substr(end + 4);
  if (raw.size() > 12) answer.status = std::stoi(raw.substr(9, 3));
  return answer;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// How a stand-in is asked and what it answers. In `target` and `body`, {key} stands for the key
// (left out as a whole field or header when missing) and {field} for the address's field name.
struct Row {
  const char* name;
  const char* method;
  const char* target;
  const char* keyHeader;  // the header that carries the key ("" when a field does)
  const char* keyPrefix;  // before the key in that header
  const char* contentType;
  const char* body;
  const char* field;
  int linkStatus;
  const char* linkPointer;  // where the link is in the answer
  int missingStatus;
  const char* missingBody;  // a piece of the error body for a missing key
  int wrongStatus;
  const char* wrongBody;
  int fieldStatus;  // a wrong field name
  const char* fieldBody;
};

const Row kRows[] = {
    {"bitly", "POST", "/v4/shorten", "Authorization", "Bearer ", "application/json",
     R"({"{field}": "http://example.com/a?b=1", "domain": "bit.ly"})", "long_url", 201, "/link",
     403, R"("message":"FORBIDDEN")", 403, R"("message":"FORBIDDEN")", 400,
     R"("message":"INVALID_ARG_LONG_URL")"},
    {"tinyurl", "POST", "/create", "Authorization", "Bearer ", "application/json",
     R"({"{field}": "http://example.com/a?b=1", "domain": "tinyurl.com"})", "url", 200,
     "/data/tiny_url", 401, R"("errors":["Unauthenticated."])", 401,
     R"("errors":["Unauthenticated."])", 422, R"("errors":["The url field is required."])"},
    {"dub", "POST", "/links", "Authorization", "Bearer ", "application/json",
     R"({"{field}": "http://example.com/a?b=1"})", "url", 200, "/shortLink", 401,
     R"("code":"unauthorized","doc_url")", 401, R"("message":"Unauthorized: Invalid API key.")",
     422, R"("code":"unprocessable_entity")"},
    {"shortio", "POST", "/links", "Authorization", "", "application/json",
     R"({"{field}": "http://example.com/a?b=1", "domain": "example.short.gy"})", "originalURL", 200,
     "/shortURL", 401, R"("error":"Unauthorized")", 401, R"("error":"Unauthorized")", 400,
     R"(body must have required property 'originalURL')"},
    {"kutt", "POST", "/api/v2/links", "X-API-KEY", "", "application/json",
     R"({"{field}": "http://example.com/a?b=1"})", "target", 201, "/link", 401,
     R"({"error":"Unauthorized."})", 401, R"({"error":"Unauthorized."})", 400,
     R"({"error":"Target is missing."})"},
    {"rebrandly", "POST", "/v1/links", "apikey", "", "application/json",
     R"({"{field}": "http://example.com/a?b=1", "domain": {"fullName": "rebrand.ly"}})",
     "destination", 200, "/shortUrl", 401, R"("code":"Unauthorized")", 401,
     R"("code":"Unauthorized")", 400, R"("code":"RequiredField")"},
    {"yourls", "POST", "/yourls-api.php", "", "", "application/x-www-form-urlencoded",
     "{key}action=shorturl&format=json&{field}=http%3A%2F%2Fexample.com%2Fa%3Fb%3D1", "url", 200,
     "/shorturl", 403, R"("message":"Please log in")", 403,
     R"("message":"Invalid username or password")", 400, R"("code":"error:nourl")"},
    {"shlink", "POST", "/rest/v3/short-urls", "X-Api-Key", "", "application/json",
     R"({"{field}": "http://example.com/a?b=1"})", "longUrl", 200, "/shortUrl", 401,
     R"("title":"Invalid authorization")", 401, R"("title":"Invalid API key")", 400,
     R"("invalidElements":["longUrl"])"},
    {"polr", "GET",
     "/api/v2/action/shorten?{key}{field}=http%3A%2F%2Fexample.com%2Fa%3Fb%3D1&response_type=json",
     "", "", "", "", "url", 200, "/result", 401, R"("error_code":"AUTH_ERROR")", 401,
     "Invalid authentication token.", 400, R"("error_code":"MISSING_PARAMETERS")"},
};

enum class KeyGiven { Right, Missing, Wrong };

class KeyedStandIns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = DemoServices::StartOnFreePorts().release();
    ASSERT_NE(demo_, nullptr);
  }
  static void TearDownTestSuite() { delete demo_; }

  static int Index(const Row& row) {
    for (int i = 0; i < kKeyedStandInCount; ++i) {
      if (std::string_view(kKeyedStandIns[i].name) == row.name) return i;
    }
    ADD_FAILURE() << "no stand-in " << row.name;
    return 0;
  }

  static Answer Ask(const Row& row, KeyGiven given, bool rightField = true) {
    const int index = Index(row);
    const int port = KeyedStandInPort(demo_->PortBase(), index);
    const std::string key =
        given == KeyGiven::Wrong ? "not-the-key" : kKeyedStandIns[index].testKey;
    const std::string field = rightField ? row.field : std::string("x") + row.field;
    const bool asField = std::string_view(row.keyHeader).empty();
    const std::string keyField =
        given == KeyGiven::Missing || !asField
            ? ""
            : std::string(row.name == std::string_view("yourls") ? "signature=" : "key=") + key +
                  "&";
    const std::string target = Replaced(Replaced(row.target, "{key}", keyField), "{field}", field);
    const std::string body = Replaced(Replaced(row.body, "{key}", keyField), "{field}", field);
    std::string request = std::string(row.method) + " " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (!asField && given != KeyGiven::Missing) {
      request += std::string(row.keyHeader) + ": " + row.keyPrefix + key + "\r\n";
    }
    if (*row.contentType != '\0')
      request += std::string("Content-Type: ") + row.contentType + "\r\n";
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return Parse(test::RawExchange(port, request + "\r\n" + body));
  }

  static DemoServices* demo_;
};
DemoServices* KeyedStandIns::demo_ = nullptr;

TEST_F(KeyedStandIns, EachChecksItsKeyAndFieldsAndAnswersInItsApisShape) {
  ASSERT_EQ(std::size(kRows), static_cast<std::size_t>(kKeyedStandInCount));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const Answer linked = Ask(row, KeyGiven::Right);
    ASSERT_EQ(linked.status, row.linkStatus) << linked.body;
    const nlohmann::json json = nlohmann::json::parse(linked.body, nullptr, false);
    ASSERT_TRUE(json.contains(nlohmann::json::json_pointer(row.linkPointer))) << linked.body;
    std::string link = json.at(nlohmann::json::json_pointer(row.linkPointer)).get<std::string>();
    if (!link.starts_with("http://")) link = "http://" + link;  // Rebrandly's has no scheme
    // The link is the stand-in's own, and redirects to the address.
    const std::string origin =
        "http://127.0.0.1:" + std::to_string(KeyedStandInPort(demo_->PortBase(), Index(row))) + "/";
    ASSERT_TRUE(link.starts_with(origin)) << link;
    const Answer redirect =
        Parse(test::RawExchange(KeyedStandInPort(demo_->PortBase(), Index(row)),
                                "HEAD /" + link.substr(origin.size()) +
                                    " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(redirect.status, 301);
    EXPECT_NE(redirect.head.find("Location: http://example.com/a?b=1"), std::string::npos)
        << redirect.head;

    const Answer missing = Ask(row, KeyGiven::Missing);
    EXPECT_EQ(missing.status, row.missingStatus);
    EXPECT_NE(missing.body.find(row.missingBody), std::string::npos) << missing.body;
    const Answer wrong = Ask(row, KeyGiven::Wrong);
    EXPECT_EQ(wrong.status, row.wrongStatus);
    EXPECT_NE(wrong.body.find(row.wrongBody), std::string::npos) << wrong.body;
    const Answer badField = Ask(row, KeyGiven::Right, false);
    EXPECT_EQ(badField.status, row.fieldStatus);
    EXPECT_NE(badField.body.find(row.fieldBody), std::string::npos) << badField.body;
  }
}

// What a JSON API refuses whatever the field names: a form body, JSON that is no object, an
// address without its scheme; and a method the API does not take.
TEST_F(KeyedStandIns, AJsonApiTakesOnlyAJsonObjectWithAnAddressAndItsMethod) {
  const Row& kutt = kRows[4];
  ASSERT_STREQ(kutt.name, "kutt");
  for (const auto& [contentType, body] : std::initializer_list<std::pair<const char*, const char*>>{
           {"application/x-www-form-urlencoded", "target=http%3A%2F%2Fexample.com%2F"},
           {"application/json", R"(["http://example.com/"])"},
           {"application/json", R"({"target": "example.com/"})"},
           {"application/json", R"({"target": "http://example.com/")"}}) {
    SCOPED_TRACE(body);
    Row row = kutt;
    row.contentType = contentType;
    row.body = body;
    const Answer answer = Ask(row, KeyGiven::Right);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"error":"Target is missing."})");
  }
  Row get = kutt;
  get.method = "GET";
  get.body = "";
  EXPECT_EQ(Ask(get, KeyGiven::Right).status, 405);
  // A JSON content type with parameters is still JSON.
  Row charset = kutt;
  charset.contentType = "application/json; charset=utf-8";
  EXPECT_EQ(Ask(charset, KeyGiven::Right).status, 201);
}

TEST(PointAtKeyedStandIns, PointsUrlsAndPrefixesAndAddsAskAndTestKeys) {
  const std::string ini =
      "; comment url = https://kutt.to/x\r\n"
      "[service.kutt]\r\n"
      "url = https://KUTT.to/api/v2/links\r\n"
      "[service.other]\n"
      "url = https://kutt.top/x\n"
      "prefix = https://\n"
      "[services]\n"
      "ask = kutt\n"
      "[secrets]\n"
      "kutt = real-key\n"
      "[service.polr]\n"
      "url = https://polr.example/api/v2/action/shorten?key={secret:polr}\n";
  const std::string pointed = PointAtKeyedStandIns(ini, 30000);
  std::string expected =
      "; pointed at the keyed stand-ins of brevimo-demo-services, port base 30000\n"
      "; comment url = https://kutt.to/x\r\n"
      "[service.kutt]\r\n"
      "url = http://127.0.0.1:30205/api/v2/links\r\n"
      "[service.other]\n"
      "url = https://kutt.top/x\n"
      "prefix = http://\n"
      "[service.polr]\n"
      "url = http://127.0.0.1:30209/api/v2/action/shorten?key={secret:polr}\n"
      "\n[services]\nask = bitly tinyurl dub shortio kutt rebrandly yourls shlink polr\n"
      "\n[secrets]\n";
  for (const KeyedStandIn& standIn : kKeyedStandIns)
    expected += std::string(standIn.secret) + " = " + standIn.testKey + "\n";
  EXPECT_EQ(pointed, expected);
}

// Every url of the shipped file goes to a stand-in, each stand-in's origin is the file's, and
// the secrets the file names are the ones the stand-ins take.
TEST(PointAtKeyedStandIns, TheShippedFileIsPointedWhole) {
  std::ifstream file(BREVIMO_KEYED_INI, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const std::string pointed = PointAtKeyedStandIns(text.str(), 30000);
  std::istringstream lines(pointed);
  int urls = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("url = ")) continue;
    ++urls;
    EXPECT_TRUE(line.starts_with("url = http://127.0.0.1:302")) << line;
  }
  EXPECT_EQ(urls, kKeyedStandInCount);
  for (const KeyedStandIn& standIn : kKeyedStandIns) {
    EXPECT_NE(text.str().find("{secret:" + std::string(standIn.secret) + "}"), std::string::npos)
        << standIn.name;
    EXPECT_NE(text.str().find("[service." + std::string(standIn.name) + "]"), std::string::npos);
  }
  EXPECT_EQ(pointed.find("prefix = https://"), std::string::npos);
}

class Reports final : public RunObserver {
 public:
  void ServiceFinished(const ServiceReport& report) override { all.push_back(report); }
  std::vector<ServiceReport> all;
};

// The whole of keyed.ini, as brevimo-demo-services --print-config --keyed prints it, through the
// run: every definition sends what its stand-in checks (method, path, key, content type, field
// names, an address that survives JSON) and finds the link in its answer, which the link check
// then follows back to the address. Its headers, JSON bodies and secrets need the settings keys
// header, contentType and [secrets]: enabled once they are in.
TEST_F(KeyedStandIns, TheWholeOfKeyedIniGivesALinkFromEveryStandIn) {
  std::ifstream file(BREVIMO_KEYED_INI, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const SettingsLoad load =
      ParseSettings(PointAtKeyedStandIns(text.str(), demo_->PortBase()), "keyed.ini");
  ASSERT_TRUE(load) << load.error();
  ASSERT_EQ(load->ask.size(), static_cast<std::size_t>(kKeyedStandInCount));
  // Quotes and a backslash stay as typed in {uri}, so a JSON body must escape them.
  for (const std::string address :
       {"example.com/a?b=1&c=2", "https://example.org/say \"hi\"\\ 中文 😀?q=a b"}) {
    SCOPED_TRACE(address);
    StringWindow window(address);
    Reports reports;
    RunOptions options;
    options.observer = &reports;
    ServiceLimiter limiter;
    options.limiter = &limiter;
    options.limits.connectTimeout = std::chrono::milliseconds(5000);
    options.limits.stallTimeout = std::chrono::milliseconds(5000);
    options.limits.waitLimit = std::chrono::milliseconds(10000);
    RunShortening(BuildCatalogue(*load), window, options);
    ASSERT_EQ(reports.all.size(), static_cast<std::size_t>(kKeyedStandInCount));
    for (int i = 0; i < kKeyedStandInCount; ++i) {
      SCOPED_TRACE(kKeyedStandIns[i].name);
      ASSERT_EQ(reports.all[i].outcome, ServiceOutcome::LineAppended)
          << FailureText(reports.all[i]);
      const std::string origin =
          "http://127.0.0.1:" + std::to_string(KeyedStandInPort(demo_->PortBase(), i)) + "/";
      const std::string& line = reports.all[i].line;
      ASSERT_EQ(line.rfind(origin, 0), 0u) << line;
      const std::string code = line.substr(origin.size(), line.size() - origin.size() - 2);
      const Answer redirect = Parse(test::RawExchange(KeyedStandInPort(demo_->PortBase(), i),
                                                      "GET /" + code +
                                                          " HTTP/1.1\r\nHost: x\r\n"
                                                          "Connection: close\r\n\r\n"));
      EXPECT_EQ(redirect.status, 301);
      EXPECT_NE(redirect.head.find("\r\nLocation: " + RedirectTarget(address)), std::string::npos)
          << redirect.head;
    }
  }
}

}  // namespace
}  // namespace brevimo
