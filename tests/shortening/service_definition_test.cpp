// Services defined in the settings file: requests and links against scripted loopback services,
// the faults of a definition, and the order a run asks the services in.
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"
#include "support/error_text.h"
#include "support/scripted_server.h"
#include "text/codepage.h"

namespace brevimo {
namespace {

using test::ErrorText;

using test::CannedResponse;
using test::ScriptedConnection;
using test::ScriptedServer;

// Works on its own copy from left to right. `from` must not be empty: an empty string is found at
// every position, so the loop would never end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    // Going on after the inserted text keeps a `to` that contains `from` from being matched again:
    // with "a" replaced by "aa", the loop would otherwise never end.
    pos += to.size();
  }
  return text;
}

// Keeps both boxes in memory: a run reads the address from `input`, and what it appends collects
// in `output`, where a test compares it byte for byte.
class Window final : public WindowOperations {
 public:
  std::string input = "example.com/x?a=1";
  std::string output;
  std::string ReadInputBox() override { return input; }
  void ClearOutputBox() override { output.clear(); }
  void AppendToOutputBox(std::string_view text) override { output.append(text); }
};

// Copies each report in the order it comes in. The tests index `finished` by a service's place in
// `ask`, so they also check that reports arrive in that order, in parallel runs too.
class Reports final : public RunObserver {
 public:
  std::vector<ServiceReport> finished;
  void ServiceFinished(const ServiceReport& report) override { finished.push_back(report); }
};

// The observer is passed on as a bare pointer, so the caller's object has to outlive the run. The
// limits are finite, in milliseconds, to bound the wait for a service that does not answer.
RunOptions Options(RunObserver* observer) {
  RunOptions options;
  options.limits.connectTimeout = std::chrono::milliseconds(2000);
  options.limits.stallTimeout = std::chrono::milliseconds(2000);
  options.limits.waitLimit = std::chrono::milliseconds(5000);
  options.observer = observer;
  return options;
}

// One row of the table: what the service is told to do, what the server answers, and what must
// come out. The rows are filled in by position, so a new field belongs at the end, with a default.
struct DefinitionCase {
  const char* name;
  std::string keys;      // the [service.t] section's lines; PORT stands for the server's port
  std::string response;  // the server's whole answer
  std::string requestLine;
  std::string body;    // expected request body
  std::string accept;  // expected Accept header, "" for the default
  std::string line;    // expected output line (code page 936), "" for none
  ServiceOutcome outcome = ServiceOutcome::LineAppended;
  std::string shown = {};  // the line in UTF-8 when it is not `line` converted: "?" in `line`
};

// `charset` is glued to the media type as it is, so it has to bring its own separator: ";
// charset=utf-8" gives "Content-Type: application/json; charset=utf-8".
std::string Json(std::string_view body, std::string_view charset = "") {
  return CannedResponse(200, "Content-Type: application/json" + std::string(charset) + "\r\n",
                        body);
}
// Names no charset, and the row that sends the bytes \xD6\xD0 between markers relies on that to
// get them back unchanged.
std::string Html(std::string_view body) {
  return CannedResponse(200, "Content-Type: text/html\r\n", body);
}

// The text in `keys` has to end in a line break, because the test puts "[services]" directly
// behind it. The letters PORT are replaced wherever they stand in `keys`, so a row can use them
// for nothing else.
std::vector<DefinitionCase> DefinitionCases() {
  // The scheme is added to the typed address and its colon and slashes are escaped, while the
  // slash after the host stays: example.com/x?a=1 becomes http%3A%2F%2Fexample.com/x%3Fa%3D1.
  const std::string get = "GET /api?u=http%3A%2F%2Fexample.com/x%3Fa%3D1 HTTP/1.1";
  // Used with no pattern, markers or json line after it, this definition takes the whole answer as
  // the link; the rows that test another way of finding it append their own lines.
  const std::string getUrl = "url = http://127.0.0.1:PORT/api?u={url}\n";
  const std::string post = "method = POST\nurl = http://127.0.0.1:PORT/new\n";
  const std::string postLine = "POST /new HTTP/1.1";
  using O = ServiceOutcome;
  // The failing rows separate three outcomes: SeveralMatches when the link is not unique, NoMatch
  // when nothing is found or the answer is no JSON, and NotALink when something is found that
  // cannot be a link. The lazy (.*?) matters in the row with two matches: a greedy (.*) would take
  // both <b> elements as one match. A whole answer loses the white space around it, and an
  // appended line ends in "\r\n".
  return {
      {"GET, pattern, {url}",
       getUrl + R"~(pattern = "short":"([^"]+)")~"
                "\n",
       Json(R"({"short":"https://s.example/p1"})"), get, "", "", "https://s.example/p1\r\n",
       O::LineAppended},
      {"pattern with two matches", getUrl + "pattern = <b>(.*?)</b>\n",
       Html("<b>https://a/1</b><b>https://a/2</b>"), get, "", "", "", O::SeveralMatches},
      {"POST, markers, {address} in the body, prefix",
       post + "body = link={address}&x=1\nleft = <i>\nright = </i>\nprefix = https://s.example/\n",
       Html("<p><i>m2</i></p>"), postLine, "link=example.com/x%3Fa%3D1&x=1", "",
       "https://s.example/m2\r\n", O::LineAppended},
      {"POST without body, {address} in the url",
       "method = POST\nurl = http://127.0.0.1:PORT/new?u={address}\nleft = [\nright = ]\n",
       Html("[https://s.example/b]"), "POST /new?u=example.com/x%3Fa%3D1 HTTP/1.1", "", "",
       "https://s.example/b\r\n", O::LineAppended},
      {"GET, {uri}", "url = http://127.0.0.1:PORT/api?u={uri}\n",
       CannedResponse(200, "", "https://s.example/u1"),
       "GET /api?u=http://example.com/x%3Fa%3D1 HTTP/1.1", "", "", "https://s.example/u1\r\n",
       O::LineAppended},
      {"POST, {uri} in the body", post + "body = url={uri}&x=1\n",
       CannedResponse(200, "", "https://s.example/u2"), postLine,
       "url=http://example.com/x%3Fa%3D1&x=1", "", "https://s.example/u2\r\n", O::LineAppended},
      {"JSON pointer, accept", getUrl + "accept = application/json\njson = /data/short_url\n",
       Json(R"({"data": {"short_url": "https:\/\/s.example\/j1"}, "ok": true})"), get, "",
       "application/json", "https://s.example/j1\r\n", O::LineAppended},
      {"JSON pointer into an array, UTF-8 answer", getUrl + "json = /links/0\n",
       Json(R"({"links": ["http://短.example/j2"]})", "; charset=utf-8"), get, "", "",
       "http://" + Utf8ToCp936("短") + ".example/j2\r\n", O::LineAppended},
      {"JSON value that is no string", getUrl + "json = /data\n", Json(R"({"data": {"u": 1}})"),
       get, "", "", "", O::NotALink},
      {"JSON without the value", getUrl + "json = /data/short_url\n",
       Json(R"({"error": "rate limited"})"), get, "", "", "", O::NoMatch},
      {"answer that is no JSON", getUrl + "json = /data\n", Html("<html>busy</html>"), get, "", "",
       "", O::NoMatch},
      {"JSON string with a line break", getUrl + "json = /u\n",
       Json(R"({"u": "https://a/1\r\nX"})"), get, "", "", "", O::NotALink},
      {"whole answer", getUrl, CannedResponse(200, "", " https://s.example/w\r\n"), get, "", "",
       "https://s.example/w\r\n", O::LineAppended},
      {"whole answer with a prefix", getUrl + "prefix = http://\n",
       CannedResponse(200, "", "s.example/w2"), get, "", "", "http://s.example/w2\r\n",
       O::LineAppended},
      {"whole answer that is no link", getUrl, CannedResponse(200, "", "Error: rate limited"), get,
       "", "", "", O::NotALink},
      {"whole answer with an error status", getUrl, CannedResponse(500, "", "https://s.example/e"),
       get, "", "", "", O::RequestFailed},
      // A character that code page 936 lacks is "?" in the output box only; UTF-8 shows it.
      {"JSON string outside code page 936", getUrl + "json = /u\n",
       Json(R"({"u": "http://s.example/😀"})", "; charset=utf-8"), get, "", "",
       "http://s.example/?\r\n", O::LineAppended, "http://s.example/😀\r\n"},
      {"JSON is UTF-8 whatever the charset", getUrl + "json = /u\n",
       Json(R"({"u": "http://s.example/\ud83d\ude00中"})"), get, "", "",
       "http://s.example/?" + Utf8ToCp936("中") + "\r\n", O::LineAppended,
       "http://s.example/😀中\r\n"},
      {"ill-formed UTF-8 is read as ?", getUrl + "json = /u\n",
       Json("{\"u\": \"http://s.example/\xFF\"}", "; charset=utf-8"), get, "", "",
       "http://s.example/?\r\n", O::LineAppended},
      {"markers in a UTF-8 answer, after a three-byte character",
       getUrl + "left = <i>\nright = </i>\n",
       CannedResponse(200, "Content-Type: text/html; charset=utf-8\r\n",
                      "<p>短<i>http://s.example/😀</i></p>"),
       get, "", "", "http://s.example/?\r\n", O::LineAppended, "http://s.example/😀\r\n"},
      {"markers written in UTF-8 search a UTF-8 answer", getUrl + "left = 短链：\nright = 。\n",
       CannedResponse(200, "Content-Type: text/html; charset=utf-8\r\n",
                      "短链：http://s.example/中。"),
       get, "", "", "http://s.example/" + Utf8ToCp936("中") + "\r\n", O::LineAppended},
      {"pattern in a UTF-8 answer", getUrl + R"~(pattern = href="([^"]+)")~" + "\n",
       CannedResponse(200, "Content-Type: text/html; charset=utf-8\r\n",
                      R"(<a href="http://s.example/😀">)"),
       get, "", "", "http://s.example/?\r\n", O::LineAppended, "http://s.example/😀\r\n"},
      {"whole answer in UTF-8", getUrl,
       CannedResponse(200, "Content-Type: text/plain; charset=utf-8\r\n", "https://s.example/😀"),
       get, "", "", "https://s.example/?\r\n", O::LineAppended, "https://s.example/😀\r\n"},
      // An answer without the charset is code page 936, byte for byte, and so is its link.
      {"markers in an answer without a charset", getUrl + "left = [\nright = ]\n",
       Html("[http://s.example/\xD6\xD0]"), get, "", "", "http://s.example/\xD6\xD0\r\n",
       O::LineAppended},
      {"a prefix goes into the link's encoding", getUrl + "prefix = http://短.example/\n",
       CannedResponse(200, "", "\xD6\xD0"), get, "", "",
       "http://" + Utf8ToCp936("短") + ".example/\xD6\xD0\r\n", O::LineAppended},
  };
}

// Takes each row the whole way: settings text, parsed settings, catalogue, run. It then checks
// both ends, what the user sees and what the server received. Every row has a server of its own,
// so its request log holds that row's requests only.
TEST(ServiceDefinition, RequestsAndLinksAgainstScriptedAnswers) {
  for (const DefinitionCase& c : DefinitionCases()) {
    SCOPED_TRACE(c.name);
    // Holding the row by reference is fine here: the loop keeps the returned vector alive until it
    // ends, and the server goes at the end of each pass.
    ScriptedServer server([&c](ScriptedConnection& connection) { connection.Send(c.response); });
    ASSERT_TRUE(server.ok());
    const std::string text = "[service.t]\n" +
                             ReplaceAll(c.keys, "PORT", std::to_string(server.port())) +
                             "[services]\nask = t\n";
    const SettingsLoad load = ParseSettings(text, "t.ini");
    // This has to stop the test, since `*load` is read below. The text after << is evaluated only
    // on failure, so error() is called only when there is an error.
    ASSERT_TRUE(load) << load.error();

    Window window;
    Reports reports;
    // The result is the number of lines appended, not the number of services asked: a failed
    // service counts 0.
    const int lines = RunShortening(BuildCatalogue(*load), window, Options(&reports));
    EXPECT_EQ(lines, c.line.empty() ? 0 : 1);
    EXPECT_EQ(window.output, c.line);
    // A service that appends no line is reported as well. The assertion stops the test before
    // `finished[0]` is read from an empty vector.
    ASSERT_EQ(reports.finished.size(), 1u);
    EXPECT_EQ(reports.finished[0].outcome, c.outcome) << FailureText(reports.finished[0]);
    // The same line is asked for in UTF-8. The row with the ill-formed byte \xFF needs no `shown`,
    // because its "?" replaces the byte on reading and so stands in both encodings.
    EXPECT_EQ(LineIn(reports.finished[0], Encoding::kUtf8),
              c.shown.empty() ? Cp936ToUtf8(c.line) : c.shown);
    // Positions count from 1, in the order of `ask`.
    EXPECT_EQ(reports.finished[0].service, 1);
    EXPECT_EQ(reports.finished[0].name, "t");

    const std::vector<test::RecordedRequest> requests = server.Requests();
    // Exactly one request, in the failing rows too: neither an error status nor an answer without
    // a link leads to a second try.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, c.requestLine);
    EXPECT_EQ(requests[0].body, c.body);
    // Counted over the raw header lines, so that a default Accept sent beside the definition's own
    // would show up as 2. The colon in the searched text keeps Accept-Encoding and the like out of
    // the count.
    int acceptLines = 0;
    for (const std::string& header : requests[0].headerLines) {
      if (header.starts_with("Accept:")) ++acceptLines;
    }
    EXPECT_EQ(acceptLines, 1);
    // A row with an empty `accept` checks only that one such line was sent, not what the default
    // says.
    if (!c.accept.empty()) {
      EXPECT_EQ(requests[0].Header("Accept"), c.accept);
    }
    // Holds for a POST without a body as well, which one of the rows sends.
    if (c.requestLine.starts_with("POST")) {
      EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    }
  }
}

// Each row gives a whole settings file and the exact message it is refused with. Lines count from
// 1, comment lines included. When two keys exclude each other, the later one is blamed; a missing
// url is reported at the section's header, as no line of its own exists.
TEST(ServiceDefinition, EveryFaultNamesTheFileAndTheLine) {
  const std::string url = "url = https://s.example/?u={url}\n";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"[service.a]\n" + url + "port = 80\n", "d.ini:3: unknown key 'port' in section [service.a]"},
      {"[service.a]\n" + url + "pattern = x(.*)\njson = /a\n",
       "d.ini:4: [service.a] json: the link is found one way only, not by both pattern and json"},
      {"[service.a]\n" + url + "right = </a>\npattern = (x)\n",
       "d.ini:4: [service.a] pattern: the link is found one way only, not by both left/right and "
       "pattern"},
      {"[service.a]\n" + url + "pattern = (unclosed\n",
       "d.ini:3: [service.a] pattern: not a valid regular expression"},
      {"[service.a]\n" + url + "json = data/url\n",
       "d.ini:3: [service.a] json: not a JSON pointer (empty, or '/' and the names of each level, "
       "as in /data/url)"},
      {"[service.a]\nurl = https://s.example/?u={link}\n",
       "d.ini:2: [service.a] url: unknown placeholder {link}: placeholders are {address}, {url}, "
       "{uri}, {secret:NAME} and {env:NAME}"},
      {"[service.a]\nmethod = POST\n" + url + "body = u={address\n",
       "d.ini:4: [service.a] body: '{' without '}': placeholders are {address}, {url}, {uri}, "
       "{secret:NAME} and {env:NAME}"},
      {"[service.a]\nurl = https://{uri}\n",
       "d.ini:2: [service.a] url: the host must be written out before any placeholder"},
      {"[service.a]\n" + url + "body = u={address}\n",
       "d.ini:3: [service.a] body: a body is sent with method = POST or PUT only"},
      {"[service.a]\nurl = ftp://s.example/{url}\n",
       "d.ini:2: [service.a] url: an http:// or https:// address is expected"},
      {"[service.a]\nurl = https://{address}\n",
       "d.ini:2: [service.a] url: the host must be written out before any placeholder"},
      {"[service.a]\nmethod = PATCH\n" + url,
       "d.ini:2: [service.a] method: GET, POST or PUT is expected, not 'PATCH'"},
      {"[service.a]\n" + url + "left = <a>\n", "d.ini:3: [service.a] left: right is missing"},
      {"[service.a]\n" + url + "accept =\n", "d.ini:3: [service.a] accept: a value is expected"},
      {"[service.a]\n" + url + "accept = text/html\x01\n",
       "d.ini:3: [service.a] accept: control characters are not allowed"},
      {"; no url\n[service.a]\npattern = (x)\n[about]\n", "d.ini:2: [service.a]: url is missing"},
      {"[service.a b]\n" + url,
       "d.ini:1: [service.a b]: a service name holds only letters, digits, '-' and '_'"},
      {"[service.3]\n" + url,
       "d.ini:1: [service.3]: 3 names a built-in service; its host is set "
       "in [service3]"},
      {"[service.a]\n" + url + "[service.a]\n", "d.ini:3: section [service.a] given twice"},
      {"[services]\nask = 1 a\n[service.b]\n" + url,
       "d.ini:2: [services] ask: no service is named 'a' (define it in a section [service.a])"},
      {"[services]\nask = 1 2 1\n", "d.ini:2: [services] ask: 1 is named twice"},
      {"[services]\nask =\n", "d.ini:2: [services] ask: at least one service name is expected"},
      {"[services]\nask = 1 a.b\n",
       "d.ini:2: [services] ask: 'a.b' is no service name (letters, digits, '-' and '_')"},
      {"[services]\nlist = 1\n", "d.ini:2: unknown key 'list' in section [services]"},
      {"[service.a]\nurl = https://s.example/a b?u={url}\n",
       "d.ini:2: [service.a] url: a URL holds no spaces (write %20, or a placeholder)"},
      {"[service1] ; the first\nhost = a\n", "d.ini:1: text after ']': ' ; the first'"},
      {"[service." + std::string(300, 'n') + "]\n",
       "d.ini:1: [service." + std::string(192, 'n') + "...]: url is missing"},
      {"[" + std::string(300, 'x') + "]\n",
       "d.ini:1: unknown section [" + std::string(200, 'x') + "...]"},
      // Every echoed value is escaped and cut, the names of placeholders and of `ask` too.
      {"[service.a]\nurl = https://s.example/{\xFF\xC2\x9B}\n",
       "d.ini:2: [service.a] url: unknown placeholder {\\xff\\u009b}: placeholders are {address}, "
       "{url}, {uri}, {secret:NAME} and {env:NAME}"},
      {"[service.a]\nurl = https://s.example/{" + std::string(300, 'p') + "}\n",
       "d.ini:2: [service.a] url: unknown placeholder {" + std::string(200, 'p') +
           "...}: placeholders are {address}, {url}, {uri}, {secret:NAME} and {env:NAME}"},
      {"[services]\nask = " + std::string(300, 'n') + " " + std::string(300, 'n') + "\n",
       "d.ini:2: [services] ask: " + std::string(200, 'n') + "... is named twice"},
      {"[services]\nask = " + std::string(300, 'n') + "\n",
       "d.ini:2: [services] ask: no service is named '" + std::string(200, 'n') +
           "...' (define it in a section [service." + std::string(200, 'n') + "...])"},
      // A CR alone ends a line: the keys after it are read, and their faults found.
      {"[service1]\rhost = a\rport = 1\r", "d.ini:3: unknown key 'port' in section [service1]"},
      {"[service.a]\n" + url + "maxConnections = 0\n",
       "d.ini:3: [service.a] maxConnections: a whole number from 1 to 64 is expected, not '0'"},
      {"[service.a]\n" + url + "maxConnections = 65\n",
       "d.ini:3: [service.a] maxConnections: a whole number from 1 to 64 is expected, not '65'"},
      {"[service.a]\n" + url + "minInterval = 1.5\n",
       "d.ini:3: [service.a] minInterval: a whole number from 0 to 3600000 is expected, not '1.5' "
       "(milliseconds)"},
      {"[service.a]\n" + url + "minInterval = 99999999999999999999\n",
       "d.ini:3: [service.a] minInterval: a whole number from 0 to 3600000 is expected, not "
       "'99999999999999999999' (milliseconds)"},
      {"[service.a]\n" + url + "ratelimitPause = -1\n",
       "d.ini:3: [service.a] ratelimitPause: a whole number from 1 to 86400 is expected, not '-1' "
       "(seconds)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SettingsLoad load = ParseSettings(c.text, "d.ini");
    // Compared as a whole, so any change to a message's wording has to be made in the table too.
    EXPECT_EQ(ErrorText(load), c.error);
    EXPECT_FALSE(load.has_value());  // nothing of a refused file is used
  }
}

// Service a sets all three limits and b sets none, so a value carried over from one section to the
// next would be noticed. The three numbers differ, which also exposes swapped fields.
TEST(ServiceDefinition, LimitsAreReadIntoTheCatalogue) {
  const SettingsLoad load = ParseSettings(
      "[services]\nask = a b\n[service.a]\nurl = https://a.example/?u={url}\n"
      "maxConnections = 5\nminInterval = 550\nratelimitPause = 3700\n"
      "[service.b]\nurl = https://b.example/?u={url}\n",
      "d.ini");
  ASSERT_TRUE(load) << ErrorText(load);
  // The entries follow `ask`: index 0 is a, index 1 is b.
  const Catalogue catalogue = BuildCatalogue(*load);
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].maxConnections, 5);
  // The file gives bare numbers: minInterval counts milliseconds, ratelimitPause seconds.
  EXPECT_EQ(catalogue[0].minInterval, std::chrono::milliseconds(550));
  EXPECT_EQ(catalogue[0].ratelimitPause, std::chrono::seconds(3700));
  // Zero means that the service sets no limit itself. For maxConnections and ratelimitPause it
  // cannot be mistaken for a written value, since the parser accepts those only from 1 upwards.
  EXPECT_EQ(catalogue[1].maxConnections, 0);  // the defaults
  EXPECT_EQ(catalogue[1].minInterval, std::chrono::milliseconds(0));
  EXPECT_EQ(catalogue[1].ratelimitPause, std::chrono::seconds(0));
}

// A service whose template holds {uri} is not asked when IDNA refuses the address's host; the
// others are, the next service on the same host included.
TEST(ServiceDefinition, UriServicesAreNotAskedWithAHostIdnaRefuses) {
  const std::string link = CannedResponse(200, "", "https://s.example/1");
  // Both ways of running must give the same line, the same reports in the same order and the same
  // requests.
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "sequential");
    // Two servers make the requests attributable: uri and url share this one, so its single
    // request has to be url's, and anything that reaches `own` could only come from post-uri.
    ScriptedServer shared([&](ScriptedConnection& c) { c.Send(link); });
    ScriptedServer own([&](ScriptedConnection& c) { c.Send(link); });
    ASSERT_TRUE(shared.ok() && own.ok());
    // Ends after the port on purpose: each section adds its own path and query.
    const std::string sharedUrl = "url = http://127.0.0.1:" + std::to_string(shared.port());
    const std::string text = "[services]\nask = uri url post-uri\n[service.uri]\n" + sharedUrl +
                             "/?u={uri}\n[service.url]\n" + sharedUrl +
                             "/?u={url}\n[service.post-uri]\nmethod = POST\nurl = "
                             "http://127.0.0.1:" +
                             std::to_string(own.port()) + "/\nbody = u={uri}\n";
    const SettingsLoad load = ParseSettings(text, "uri.ini");
    ASSERT_TRUE(load) << load.error();

    Window window;
    // The space inside the host is what IDNA refuses. {url} does not need a valid host, since it
    // only escapes the text, so that service can still be asked.
    window.input = "例 子.example/路径";
    Reports reports;
    RunOptions options = Options(&reports);
    options.parallel = parallel;
    // Only the url service adds a line; the two refused ones add nothing and do not stop the run.
    EXPECT_EQ(RunShortening(BuildCatalogue(*load), window, options), 1);
    EXPECT_EQ(window.output, "https://s.example/1\r\n");
    ASSERT_EQ(reports.finished.size(), 3u);
    // The indexes of uri and post-uri in `ask = uri url post-uri`; the placeholder is refused in a
    // body just as in a url.
    for (const int refused : {0, 2}) {
      const ServiceReport& report = reports.finished[refused];
      SCOPED_TRACE(report.name);
      EXPECT_EQ(report.outcome, ServiceOutcome::RequestFailed);
      // RequestFailed alone would not do, since an answer with status 500 has that outcome too.
      // The failure kind tells them apart, and status 0 shows that no answer was received.
      EXPECT_EQ(report.failure, FailureKind::kAddressRefused);
      EXPECT_EQ(report.status, 0);
      EXPECT_EQ(FailureText(report), "address refused (host not valid IDNA)");
    }
    EXPECT_EQ(reports.finished[1].outcome, ServiceOutcome::LineAppended);
    const std::vector<test::RecordedRequest> requests = shared.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The host goes out as escaped UTF-8 bytes, with %20 for its space, and not in an IDNA form;
    // the slash before the path stays as it is.
    EXPECT_EQ(requests[0].requestLine,
              "GET /?u=http%3A%2F%2F%E4%BE%8B%20%E5%AD%90.example/%E8%B7%AF%E5%BE%84 HTTP/1.1");
    EXPECT_TRUE(own.Requests().empty());
  }
}

// `ask` chooses the services and their order; numbers are positions, names stay; the built-in
// services keep their [serviceN] hosts.
TEST(ServiceDefinition, AskChoosesTheServicesAndTheirOrder) {
  ScriptedServer mine([](ScriptedConnection& c) { c.Send(Html("<u>https://m.example/1</u>")); });
  ScriptedServer seven(
      [](ScriptedConnection& c) { c.Send(CannedResponse(200, "", "https://seven.example/7")); });
  ASSERT_TRUE(mine.ok() && seven.ok());
  // Host and port in one string, used both in the url below and as the expected `host` of the
  // catalogue entry. The request sent there has to fail.
  const std::string closed = "127.0.0.1:" + std::to_string(test::ClosedPort());
  // The sections stand in another order than the names in `ask`, so the order checked below can
  // only come from `ask`. A built-in service is adjusted in [service7], without a dot, while a
  // user's own is defined in [service.mine].
  const std::string text =
      "[services]\nask = mine 7 later-one\n[service7]\nhost = 127.0.0.1:" +
      std::to_string(seven.port()) +
      "\n[service.mine]\nurl = http://127.0.0.1:" + std::to_string(mine.port()) +
      "/?q={address}\nleft = <u>\nright = </u>\n"
      "[service.later-one]\nurl = http://" +
      closed + "/{url}\n";
  const SettingsLoad load = ParseSettings(text, "ask.ini");
  ASSERT_TRUE(load) << load.error();
  // Built once and used by both runs below, so the second one also shows that a run leaves the
  // catalogue fit for use.
  const Catalogue catalogue = BuildCatalogue(*load);
  ASSERT_EQ(catalogue.size(), 3u);
  // Only the host of built-in service 7 is replaced; the path /short/ comes from its own
  // definition.
  EXPECT_EQ(catalogue[1].urlText, "http://127.0.0.1:" + std::to_string(seven.port()) + "/short/");
  EXPECT_EQ(catalogue[2].host, closed);

  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "sequential");
    Window window;
    Reports reports;
    RunOptions options = Options(&reports);
    options.parallel = parallel;
    // Three services are asked but two lines appended, as later-one fails.
    EXPECT_EQ(RunShortening(catalogue, window, options), 2);
    // The lines keep the order of `ask` in the parallel run too, whichever server answers first.
    EXPECT_EQ(window.output, "https://m.example/1\r\nhttps://seven.example/7\r\n");
    ASSERT_EQ(reports.finished.size(), 3u);
    const char* names[] = {"mine", "7", "later-one"};
    for (int i = 0; i < 3; ++i) {
      // Position and name are separate things: the built-in service "7" is reported as number 2,
      // because it comes second in `ask`.
      EXPECT_EQ(reports.finished[i].service, i + 1);
      EXPECT_EQ(reports.finished[i].name, names[i]);
    }
    EXPECT_EQ(reports.finished[2].outcome, ServiceOutcome::RequestFailed);
  }
}

// Puts the built-in definitions through the same checks as a user's url and pattern, so that an
// edit to one of them that breaks those rules is caught here.
TEST(ServiceDefinition, BuiltInServicesAreDefinitionsAUserCouldWrite) {
  const Settings settings = BuiltInSettings();
  const std::vector<ServiceDefinition> builtIns = BuiltInDefinitions(settings);
  // Has to stop the test on a mismatch, because the loop reads entries 0 to 11 without checking.
  ASSERT_EQ(builtIns.size(), 12u);
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    // Service names count from 1 and the vector from 0, so service 12 is entry 11;
    // `settings.hosts` is indexed the same way.
    const ServiceDefinition& d = builtIns[n - 1];
    EXPECT_EQ(d.name, std::to_string(n));
    // With the host written out, each URL passes the checks of a user's url.
    const auto url = CheckUrl(ReplaceAll(ReplaceAll(d.url, "{host}", settings.hosts[n - 1]),
                                         "{domain}", settings.requestedDomain));
    EXPECT_TRUE(url) << url.error();
    // Definitions that find the link in another way have no pattern to check and pass on their url
    // alone.
    if (d.extraction == ExtractionKind::Pattern) {
      const auto pattern = CheckPattern(d.pattern);
      EXPECT_TRUE(pattern) << pattern.error();
    }
  }
}

}  // namespace
}  // namespace brevimo
