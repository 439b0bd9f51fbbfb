// The shortening run against scripted loopback services: one raw-socket server per service
// that a test scripts, every other service pointing at a closed port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shortening/shortening_run.h"
#include "support/scripted_server.h"
#include "support/string_window.h"
#include "text/codepage.h"

namespace brevimo {
namespace {

using test::CannedResponse;
using test::ClosedPort;
using test::ScriptedConnection;
using test::ScriptedServer;

// The scripts' own delays have to fit under these limits: the 1.5 s waits further down stay below
// the 2 s stall limit, so a script that holds back its answer does not by itself make the request
// fail. Raising those waits means raising these values too.
HttpLimits SmallLimits() {
  HttpLimits limits;
  limits.connectTimeout = std::chrono::milliseconds(2000);
  limits.stallTimeout = std::chrono::milliseconds(2000);
  limits.waitLimit = std::chrono::milliseconds(5000);
  return limits;
}

// What the input box holds unless a test says otherwise.
constexpr std::string_view kAddress = "example.com/x";

// Keeps the reports in the order they come in. Tests look up a service as finished[service - 1],
// which holds because the run reports in catalogue order, so they assert a size of 12 before
// indexing. The vectors have no lock and are read after the run has returned.
class RecordingObserver final : public RunObserver {
 public:
  std::vector<int> started;
  std::vector<ServiceReport> finished;
  void ServiceStarted(int service) override { started.push_back(service); }
  void ServiceFinished(const ServiceReport& report) override { finished.push_back(report); }
};

// Services answered by scripts; every other service's host is a closed port.
class ScriptedServices {
 public:
  // One refused port serves all unscripted services. It is picked once, so a catalogue built later
  // from this object points at the same port.
  ScriptedServices() : closedPort_(ClosedPort()) {}

  // The map owns the server, and the returned reference stays valid until this object is destroyed
  // or the same service is scripted again, which replaces the server. A server that did not start
  // is reported, but the test goes on. Script the services before calling catalogue().
  ScriptedServer& Script(int service, test::Script script) {
    auto server = std::make_unique<ScriptedServer>(std::move(script));
    EXPECT_TRUE(server->ok());
    ScriptedServer& ref = *server;
    servers_[service] = std::move(server);
    return ref;
  }
  // The response is copied into the script, because the script runs long after this call's
  // parameter is gone.
  ScriptedServer& Answer(int service, std::string response) {
    return Script(service, [response](ScriptedConnection& c) { c.Send(response); });
  }

  Catalogue catalogue() const {
    Settings settings = BuiltInSettings();
    for (int n = 1; n <= kServiceCount; ++n) {
      const auto it = servers_.find(n);
      const int port = it != servers_.end() ? it->second->port() : closedPort_;
      settings.hosts[n - 1] = "127.0.0.1:" + std::to_string(port);
    }
    return BuildCatalogue(settings);
  }

 private:
  int closedPort_;
  // Keyed by the service number from 1; a number without an entry means the closed port.
  std::map<int, std::unique_ptr<ScriptedServer>> servers_;
};

// The header names no charset, so the answer does not count as labelled UTF-8. Cases that need the
// label build their response with CannedResponse directly. The header block must bring its own
// line end.
std::string Html(std::string_view body) {
  return CannedResponse(200, "Content-Type: text/html\r\n", body);
}

// The text right after the link in Service 9's page. It starts with the quote that closes the
// value attribute, so a page is written as value=" plus the link plus this, and then one more
// quote to close the title.
const std::string kService9Marker = "\" title=\"需要查询点击评论次数及详情的短网址";

// A well-formed answer of service `n` (1 to 12) carrying `link`; `host` is the service's host.
std::string GoodAnswer(int n, const std::string& host, const std::string& link) {
  // The text around the link has to fit what the catalogue searches for, down to the spaces and
  // the order of the attributes, or the service reports no match. Where `host` is used it must be
  // the host the catalogue was built with, port included.
  switch (n) {
    case 1:
      return Html("<b>Short url</b>: <a id=\"statlink\" href=\"" + link + "\">x</a>");
    case 2:
      return CannedResponse(200, "Content-Type: text/plain\r\n", link);
    case 3:
      return Html("<input value=\"http://" + host + "/" + link + "\">");
    case 4:
      return Html("<strong id=\"shortUrl\">" + link + "</strong>");
    case 5:
      // The slashes arrive escaped as JSON allows, so host "h" and link "L5" are sent as
      // http:\/\/h\/L5. The search has to fit this escaped form.
      return CannedResponse(
          200, "Content-Type: application/json\r\n",
          "{\"tinyurl\":\"http:\\/\\/" + host + "\\/" + link + "\",\"status\":1}");
    case 6:
      return Html(
          "<TEXTAREA class=\"url\" id=\"url\" cols=60 name=js_1 rows=2 wrap=virtual "
          "type=hidden>" +
          link + "</textarea></form>");
    case 7:
      return CannedResponse(200, "Content-Type: text/plain\r\n", link);
    case 8:
      return Html("<input type=\"text\" class=\"tb\" id=\"short_url\" value=\"" + link +
                  "\" onselect=\"select_text();\" onclick=\"select_text();\" "
                  "readonly=\"readonly\"/>");
    case 9:
      return CannedResponse(
          200, "Content-Type: text/html; charset=utf-8\r\n",
          "<input type=\"text\" id=\"short_url_input\" value=\"" + link + kService9Marker + "\">");
    case 10:
      return CannedResponse(200, "Content-Type: application/json\r\n",
                            "{\"status_code\": \"200\", \"data\": {\"url\": \"" + link +
                                "\", \"long_url\": \"http://example.com\"}}");
    case 11:
      return Html("<div class=\"indent\"><b>" + link + "</b><div id=\"success\"></div><br><small>");
    default:
      return Html(
          "<div id=\"content\"><p class=\"ok\"><FORM id=\"fcopy\" action=\"\" "
          "method=post name=form1><TEXTAREA cols=60 name=js_1 rows=3 wrap=VIRTUAL "
          "type=hidden>" +
          link + "</textarea></form></p>");
  }
}

// The observer is not owned and has to outlive the run; null means nobody listens. Waiter,
// parallel, checkLinks and stopRequested keep their defaults, and a test that needs them sets them
// on the returned value.
RunOptions Options(RunObserver* observer = nullptr) {
  RunOptions options;
  options.limits = SmallLimits();
  options.observer = observer;
  return options;
}

// The old output must go even though nothing replaces it: one clear and no append. The input box
// is still read twelve times, since a refused service does not end the run, and status stays 0
// because no HTTP answer came.
TEST(ShorteningRun, EveryServiceDownLeavesAnEmptyOutputBox) {
  ScriptedServices services;
  StringWindow window{std::string(kAddress)};
  window.output = "old content";
  RecordingObserver observer;
  EXPECT_EQ(RunShortening(services.catalogue(), window, Options(&observer)), 0);
  EXPECT_EQ(window.output, "");
  EXPECT_EQ(window.clears, 1);
  EXPECT_EQ(window.reads, 12);
  EXPECT_EQ(window.appends, 0);
  ASSERT_EQ(observer.finished.size(), 12u);
  for (const ServiceReport& report : observer.finished) {
    EXPECT_EQ(report.outcome, ServiceOutcome::RequestFailed) << report.service;
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.failure, FailureKind::kConnectRefused) << report.service;
    EXPECT_EQ(FailureText(report), "connect refused") << report.service;
  }
}

TEST(ShorteningRun, OneServiceAnswering) {
  const std::string utf8Page9 =
      "<input type=\"text\" id=\"short_url_input\" value=\"http://s/9" + kService9Marker + "\">";
  // A row scripts one service and leaves the other eleven refused, so the whole output box is what
  // that service produced. `reason` stays empty for rows whose line was appended.
  const struct {
    const char* name;
    int service;
    std::string response;
    std::string output;
    ServiceOutcome outcome;
    std::string reason = {};
  } cases[] = {
      {"pattern matched once", 1,
       Html("<b>Short url</b>: <a id=\"statlink\" href=\"http://s/1\">x</a>"), "http://s/1\r\n",
       ServiceOutcome::LineAppended},
      {"an empty href is no link", 1, Html("<b>Short url</b>: <a id=\"statlink\" href=\"\">x</a>"),
       "", ServiceOutcome::NotALink, "not a link"},
      {"a pattern group with a line break is no link", 1,
       Html("<b>Short url</b>: <a id=\"statlink\" href=\"http://s/1\r\nhttp://evil/\">x</a>"), "",
       ServiceOutcome::NotALink, "not a link"},
      {"two pattern matches", 1,
       Html("<b>Short url</b>: <a id=\"statlink\" href=\"a\">x</a>"
            "<b>Short url</b>: <a id=\"statlink\" href=\"b\">y</a>"),
       "", ServiceOutcome::SeveralMatches, "several matches"},
      {"patterns match letters exactly", 1,
       Html("<B>Short URL</B>: <a id=\"statlink\" href=\"http://s/1\">x</a>"), "",
       ServiceOutcome::NoMatch, "no match"},
      {"markers match in any letter case", 6,
       Html("<textarea CLASS=\"url\" id=\"url\" cols=60 name=js_1 rows=2 wrap=virtual "
            "type=hidden> http://s/6 </TEXTAREA></FORM>"),
       "http://s/6\r\n", ServiceOutcome::LineAppended},
      {"two marker pairs", 11,
       Html("<div class=\"indent\"><b>a</b><div id=\"success\"></div><br><small>"
            "<div class=\"indent\"><b>b</b><div id=\"success\"></div><br><small>"),
       "", ServiceOutcome::SeveralMatches, "several matches"},
      {"service 9 labelled utf-8 is converted once", 9,
       CannedResponse(200, "Content-Type: text/html; Charset=UTF-8\r\n", utf8Page9),
       "http://s/9\r\n", ServiceOutcome::LineAppended},
      {"service 9 unlabelled is converted by the run", 9,
       CannedResponse(200, "Content-Type: text/html\r\n", utf8Page9), "http://s/9\r\n",
       ServiceOutcome::LineAppended},
      {"service 2 whole answer", 2, CannedResponse(200, "", "s.example/2"),
       "http://s.example/2\r\n", ServiceOutcome::LineAppended},
      {"a marker item with a control byte is no link", 11,
       Html("<div class=\"indent\"><b>http://s/\x1b[2J</b><div id=\"success\"></div><br><small>"),
       "", ServiceOutcome::NotALink, "not a link"},
      {"service 2 error page", 2, CannedResponse(500, "", "<h1>Internal error</h1>"), "",
       ServiceOutcome::RequestFailed, "error status"},
      {"service 7 whole answer", 7, CannedResponse(201, "", "http://s/7"), "http://s/7\r\n",
       ServiceOutcome::LineAppended},
      {"service 7 whole answer is trimmed", 7, CannedResponse(200, "", " \t\r\nhttps://s/7\r\n"),
       "https://s/7\r\n", ServiceOutcome::LineAppended},
      {"service 7 forged lines are no link", 7,
       CannedResponse(200, "", "http://s/7\r\nhttp://forged/\r\n"), "", ServiceOutcome::NotALink,
       "not a link"},
      {"service 7 page that is not a link", 7, CannedResponse(200, "", "<html>busy</html>"), "",
       ServiceOutcome::NotALink, "not a link"},
      {"service 7 white space only", 7, CannedResponse(200, "", " \r\n"), "",
       ServiceOutcome::NotALink, "not a link"},
      {"service 7 error page", 7, CannedResponse(500, "", "oops"), "",
       ServiceOutcome::RequestFailed, "error status"},
      {"service 7 empty answer", 7, CannedResponse(200, "", ""), "", ServiceOutcome::RequestFailed,
       "empty answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServices services;
    services.Answer(c.service, c.response);
    StringWindow window{std::string(kAddress)};
    RecordingObserver observer;
    RunShortening(services.catalogue(), window, Options(&observer));
    EXPECT_EQ(window.output, c.output);
    // Guards the indexing below. When it fails it leaves the test function, so the remaining rows
    // are not run.
    ASSERT_EQ(observer.finished.size(), 12u);
    EXPECT_EQ(observer.finished[c.service - 1].outcome, c.outcome);
    // The report carries the same text that went to the box, line end included, and is empty when
    // nothing was appended.
    EXPECT_EQ(observer.finished[c.service - 1].line, c.output);
    EXPECT_EQ(FailureText(observer.finished[c.service - 1]), c.reason);
  }
}

// The converted text must come out the same by either route: with the flag set the text is already
// known to be UTF-8, without it the run has to treat the raw bytes as UTF-8 itself. Converting
// twice, or not at all, would garble the text after the link and the search would find nothing.
TEST(ShorteningRun, Service9ReadsItsAnswerAsUtf8LabelledOrNot) {
  const ServiceEntry entry = BuildCatalogue(BuiltInSettings())[8];
  const std::string utf8 =
      "<input type=\"text\" id=\"short_url_input\" value=\"http://s/L" + kService9Marker + "\">";
  // The first three values are the text, the status and the flag for a UTF-8 label; the empty rest
  // means no error.
  HttpResult labelled{utf8, 200, true, {}, {}, {}};
  EXPECT_EQ(EvaluateAnswer(entry, labelled).line, "http://s/L\r\n");
  HttpResult raw{utf8, 200, false, {}, {}, {}};
  EXPECT_EQ(EvaluateAnswer(entry, raw).line, "http://s/L\r\n");
}

// A built-in service's pattern and markers are code page 936, so its UTF-8 answer is converted
// for them and a character that code page lacks is "?" everywhere; its whole answer stays UTF-8.
TEST(ShorteningRun, BuiltInServicesReadAUtf8AnswerInTheEncodingOfTheirTexts) {
  const Catalogue catalogue = BuildCatalogue(BuiltInSettings());
  // Service 4's answer is converted before its search, so the emoji is already "?" when the link
  // is cut out and the UTF-8 line cannot bring it back. Service 7 has no search text, its link
  // stays UTF-8, and the emoji is lost just in the code page 936 output. The character 中 exists in
  // both and survives either way.
  const struct {
    int service;
    std::string link;
    std::string cp936;  // the output box's line
    std::string utf8;   // the line as UTF-8 outputs show it
  } cases[] = {
      {4, "http://s/😀中", "http://s/?" + Utf8ToCp936("中") + "\r\n", "http://s/?中\r\n"},
      {9, "http://s/😀", "http://s/?\r\n", "http://s/?\r\n"},
      {7, "http://s/😀中", "http://s/?" + Utf8ToCp936("中") + "\r\n", "http://s/😀中\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    const std::string response = GoodAnswer(c.service, "h", c.link);
    // GoodAnswer gives a complete HTTP response, while EvaluateAnswer takes the body. The head
    // ends at the first empty line, and the 4 skips its two line ends.
    HttpResult result{response.substr(response.find("\r\n\r\n") + 4), 200, true, {}, {}, {}};
    const ServiceReport report = EvaluateAnswer(catalogue[c.service - 1], std::move(result));
    EXPECT_EQ(LineIn(report, Encoding::kCp936), c.cp936);
    EXPECT_EQ(LineIn(report, Encoding::kUtf8), c.utf8);
    StringWindow window;
    // The window gets the line in the report's own encoding and converts it, so the box must hold
    // the same bytes that LineIn gives for code page 936.
    window.AppendLine(report.line, report.lineEncoding);
    EXPECT_EQ(window.output, c.cp936);
  }
}

TEST(ShorteningRun, APatternSearchStoppedAsTooCostlyIsNoLinkAndSaysSo) {
  ServiceEntry entry = BuildCatalogue(BuiltInSettings())[0];
  // The nested repeats make a failing match explode: a backtracking search tries each way to split
  // the run of a's into groups. "aaa" can be split in 4 ways (3, 2+1, 1+2, 1+1+1), and 40 a's in 2
  // to the power 39, from the first position alone.
  entry.pattern = "(a+)+(b)";
  HttpResult result;
  result.status = 200;
  // The final "c" stands where the pattern needs "b", so no split can succeed and the search has
  // to be cut off.
  result.text = std::string(40, 'a') + "c";
  const ServiceReport report = EvaluateAnswer(entry, result);
  // The outcome is the same as for a plain miss; the failure text is what tells the two apart.
  EXPECT_EQ(report.outcome, ServiceOutcome::NoMatch);
  EXPECT_EQ(FailureText(report), "pattern too costly");
  EXPECT_EQ(report.line, "");
}

// The search for two matches stops at the second, before the costly part: several matches, not
// too costly; one match followed by the costly part proves nothing.
TEST(ShorteningRun, TwoMatchesAreSeveralEvenWhenTheRestWouldBeTooCostly) {
  ServiceEntry entry = BuildCatalogue(BuiltInSettings())[0];
  entry.pattern = "(a+)+(b)";
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"ab ab " + std::string(40, 'a') + "c", "several matches"},
      {"ab " + std::string(40, 'a') + "c", "pattern too costly"},
  };
  for (const auto& c : cases) {
    HttpResult result;
    result.status = 200;
    result.text = c.text;
    EXPECT_EQ(FailureText(EvaluateAnswer(entry, result)), c.reason) << c.reason;
  }
}

// A bare entry that does not come from the catalogue. It has no output prefix, so a link found
// through it must bring its own scheme. Other tests reuse it by changing the extraction kind,
// after which the pointer plays no part.
ServiceEntry JsonEntry(std::string pointer) {
  ServiceEntry entry;
  entry.number = 1;
  entry.name = "j";
  entry.extraction = ExtractionKind::JsonPointer;
  entry.jsonPointer = std::move(pointer);
  return entry;
}

// A complete answer: the error keeps its default. The UTF-8 flag is off unless asked for, which
// lets the JSON cases show that a document is read as UTF-8 without any label.
HttpResult Answer200(std::string text, bool utf8 = false) {
  HttpResult result;
  result.status = 200;
  result.utf8 = utf8;
  result.text = std::move(text);
  return result;
}

// The link is the string at the pointer of a document that is valid JSON as a whole.
TEST(ShorteningRun, AJsonPointerNamesTheStringAtItsPlaceInAValidDocument) {
  std::string deepPointer;
  // Builds a pointer that goes to element 0 on each level. With 2 levels instead of 512 it would
  // be "/0/0", which names "x" in [["x"]].
  for (int level = 0; level < 512; ++level) deepPointer += "/0";
  const std::string deep = std::string(512, '[') + "\"http://s/d\"" + std::string(512, ']');
  const std::string tooDeep = std::string(512, '[') + std::string(512, ']');  // 513 levels in {}
  const struct {
    const char* name;
    // In a pointer ~1 stands for "/" and ~0 for "~", so "/a~1b/m~0n" names member "m~n" of member
    // "a/b". In "/~01" the ~0 gives "~" and the 1 is a plain character, so the name is "~1";
    // replacing ~0 first and then ~1 would wrongly arrive at "/" and pick the other member.
    std::string pointer;
    std::string document;
    std::string line;  // "" for none
    // "no match" means that the pointer leads to nothing, or that the pointer or the document is
    // invalid. "not a link" means that a value was found there but is no usable string: a number,
    // null, an object or an empty string.
    const char* reason = "";
  } cases[] = {
      {"a member of a member", "/a/b", R"({"x": 1, "a": {"c": [], "b": "http://s/1"}})",
       "http://s/1\r\n"},
      {"~1 and ~0 in names", "/a~1b/m~0n", R"({"a/b": {"m~n": "http://s/e"}})", "http://s/e\r\n"},
      {"the escapes are not read twice", "/~01", R"({"~1": "http://s/t", "/": "http://s/x"})",
       "http://s/t\r\n"},
      {"an array's element", "/l/1", R"({"l": ["http://s/0", "http://s/1"]})", "http://s/1\r\n"},
      {"elements in nested arrays", "/l/1/1", R"({"l": [[1, "x"], [{"b": 2}, "http://s/n"]]})",
       "http://s/n\r\n"},
      {"after a skipped element that holds the key", "/l/1/b",
       R"({"l": [{"b": "http://s/0"}, {"b": "http://s/1"}]})", "http://s/1\r\n"},
      {"an index with a leading zero", "/l/01", R"({"l": ["http://s/0", "http://s/1"]})", "",
       "no match"},
      {"the index past the end", "/l/-", R"({"l": ["http://s/0"]})", "", "no match"},
      {"an index past the elements", "/l/2", R"({"l": ["http://s/0", "http://s/1"]})", "",
       "no match"},
      {"a number names a member of an object", "/0", R"({"0": "http://s/o"})", "http://s/o\r\n"},
      {"the empty pointer names the document", "", R"("http://s/r")", "http://s/r\r\n"},
      {"the empty name", "/", R"({"": "http://s/empty"})", "http://s/empty\r\n"},
      {"the same name deeper", "/u", R"({"x": {"u": "http://s/x"}, "u": "http://s/u"})",
       "http://s/u\r\n"},
      {"only deeper", "/u", R"({"x": {"u": "http://s/x"}})", "", "no match"},
      {"a member of an array", "/u", R"([{"u": "http://s/x"}])", "", "no match"},
      {"a member of a string", "/u/0", R"({"u": "http://s/x"})", "", "no match"},
      // A name given twice: the last member counts, its whole value.
      {"a name twice", "/u", R"({"u": "http://s/first", "u": "http://s/last"})",
       "http://s/last\r\n"},
      {"a name twice, the last without the value", "/a/b", R"({"a": {"b": "http://s/1"}, "a": 5})",
       "", "no match"},
      {"a name twice, the last with the value", "/a/b", R"({"a": 5, "a": {"b": "http://s/2"}})",
       "http://s/2\r\n"},
      {"a name twice, the last with other members", "/a/b",
       R"({"a": {"b": "http://s/1"}, "a": {"c": "http://s/2"}})", "", "no match"},
      {"a name twice higher up", "/a/b", R"({"a": {"b": "http://s/1"}, "z": 1, "a": {"b": 2}})", "",
       "not a link"},
      {"a number", "/u", R"({"u": 12})", "", "not a link"},
      {"null", "/u", R"({"u": null})", "", "not a link"},
      {"an object", "/u", R"({"u": {"href": "http://s/o"}})", "", "not a link"},
      {"an empty string", "/u", R"({"u": ""})", "", "not a link"},
      // Valid as a whole, or nothing.
      {"garbage after the document", "/u", R"({"u": "http://s/1"} x)", "", "no match"},
      {"a second document", "/u", R"({"u": "http://s/1"}{"u": "http://s/2"})", "", "no match"},
      {"a document cut short", "/u", R"({"u": "http://s/1", "v": [)", "", "no match"},
      {"a number too large", "/u", R"({"u": "http://s/1", "v": 1e999})", "", "no match"},
      {"an invalid pointer", "u", R"({"u": "http://s/1"})", "", "no match"},
      {"an invalid escape in the pointer", "/u~2", R"({"u~2": "http://s/1"})", "", "no match"},
      {"nested as deep as allowed", deepPointer, deep, "http://s/d\r\n"},
      {"nested deeper than allowed", "/u", R"({"u": "http://s/1", "d": )" + tooDeep + "}", "",
       "no match"},
      {"a byte order mark", "/u", "\xEF\xBB\xBF{\"u\": \"http://s/bom\"}", "http://s/bom\r\n"},
      // JSON is UTF-8 whatever the answer's charset says (these answers name none).
      {"characters as they are and escaped", "/u", R"({"u": "http://s/😀é\ud83d\ude00\u4e2d"})",
       "http://s/😀é😀中\r\n"},
      {"half a surrogate pair", "/u", R"({"u": "http://s/\ud83d"})", "", "no match"},
      {"a string that is not UTF-8", "/u", "{\"u\": \"http://s/\xD6\xD0\"}", "", "no match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServiceReport report = EvaluateAnswer(JsonEntry(c.pointer), Answer200(c.document));
    EXPECT_EQ(report.line, c.line);
    EXPECT_EQ(FailureText(report), c.reason);
    // The encoding matters just where there is a line to convert, so the failing rows do not check
    // it.
    if (!c.line.empty()) {
      EXPECT_EQ(report.lineEncoding, Encoding::kUtf8);
    }
  }
}

// Whatever found it, a link begins with http:// or https:// in any letter case, the output
// prefix included, and is at most 8 KiB with its prefix.
// A whole answer cut short may hold a link cut short: it gives no line and says why. A pattern's
// or markers' closing text proves their link whole, so what arrived still counts.
TEST(ShorteningRun, AWholeAnswerCutShortGivesNoLineButAMarkedOneDoes) {
  // Both entries start from the JSON helper and switch the extraction kind, so that they differ in
  // nothing but how the link is found.
  ServiceEntry whole = JsonEntry("");
  whole.extraction = ExtractionKind::WholeAnswer;
  ServiceEntry markers = whole;
  markers.extraction = ExtractionKind::Markers;
  markers.leftMarker = "<a>";
  markers.rightMarker = "</a>";
  for (const HttpErrorCode code :
       {HttpErrorCode::kReadFailed, HttpErrorCode::kTimedOut, HttpErrorCode::kOverSizeCap}) {
    HttpResult cut = Answer200("http://s.example/ab");
    cut.error = {code, "cut"};
    const ServiceReport report = EvaluateAnswer(whole, cut);
    EXPECT_EQ(report.outcome, ServiceOutcome::RequestFailed);
    EXPECT_EQ(report.failure, FailureOf(code));
    EXPECT_EQ(FailureText(report), "cut");
    EXPECT_TRUE(report.line.empty());
    // The error stays set and just the text changes. The right marker has arrived, so the link
    // before it is complete, although the page after it breaks off.
    cut.text = "<a>http://s.example/abc</a><p>more that never ca";
    EXPECT_EQ(EvaluateAnswer(markers, cut).line, "http://s.example/abc\r\n");
  }
}

TEST(ShorteningRun, EveryLinkHasAnHttpSchemeAndAtMost8KiB) {
  const Catalogue builtIn = BuildCatalogue(BuiltInSettings());
  ServiceEntry userMarkers = JsonEntry("");
  userMarkers.extraction = ExtractionKind::Markers;
  userMarkers.leftMarker = "[";
  userMarkers.rightMarker = "]";
  ServiceEntry userPrefix = userMarkers;
  // This prefix is 18 characters long, which is where the substr(18) and substr(17) below come
  // from. The first leaves 8192 - 18 = 8174 characters, 8192 with the prefix, and is accepted; the
  // second leaves 8175, makes 8193 and is refused.
  userPrefix.outputPrefix = "https://s.example/";
  // Service 3's entry is built around its host, so the page must quote the same host to be found.
  const std::string host3 = BuiltInSettings().hosts[2];
  const std::string long8k = "http://s/" + std::string(8192 - 9, 'a');  // 8 KiB exactly
  const struct {
    const char* name;
    ServiceEntry entry;
    std::string answer;
    std::string line;  // "" for no link
  } cases[] = {
      {"JSON javascript:", JsonEntry("/u"), R"~({"u": "javascript:alert(1)"})~", ""},
      {"JSON with a scheme in capitals", JsonEntry("/u"), R"({"u": "HTTPS://S/1"})",
       "HTTPS://S/1\r\n"},
      {"JSON without a scheme", JsonEntry("/u"), R"({"u": "s.example/1"})", ""},
      {"JSON with another scheme", JsonEntry("/u"), R"({"u": "ftp://s/1"})", ""},
      {"JSON with half a scheme", JsonEntry("/u"), R"({"u": "http:/s/1"})", ""},
      {"a built-in pattern", builtIn[0],
       R"~(<b>Short url</b>: <a id="statlink" href="javascript:alert(1)">)~", ""},
      {"a built-in pattern, http", builtIn[0],
       R"(<b>Short url</b>: <a id="statlink" href="Http://s/1">)", "Http://s/1\r\n"},
      {"built-in markers", builtIn[10],
       R"(<div class="indent"><b>data:text/html,x</b><div id="success"></div><br><small>)", ""},
      {"user markers", userMarkers, "[ftp://s/1]", ""},
      {"user markers, https", userMarkers, "[https://s/1]", "https://s/1\r\n"},
      {"the prefix gives the scheme", userPrefix, "[x1]", "https://s.example/x1\r\n"},
      {"service 3's prefix gives the scheme", builtIn[2],
       "<input value=\"http://" + host3 + "/abc\">", "http://" + host3 + "/abc\r\n"},
      {"service 2's prefix gives the scheme", builtIn[1], "s.example/2", "http://s.example/2\r\n"},
      {"a link of 8 KiB", userMarkers, "[" + long8k + "]", long8k + "\r\n"},
      {"a link of 8 KiB and a byte", userMarkers, "[" + long8k + "a]", ""},
      {"a link of 8 KiB with its prefix", userPrefix, "[" + long8k.substr(18) + "]",
       "https://s.example/" + long8k.substr(18) + "\r\n"},
      {"a link of 8 KiB and a byte with its prefix", userPrefix, "[" + long8k.substr(17) + "]", ""},
      {"a whole answer of 8 KiB and a byte", builtIn[6], long8k + "a", ""},
      {"JSON of 8 KiB and a byte", JsonEntry("/u"), "{\"u\": \"" + long8k + "a\"}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServiceReport report = EvaluateAnswer(c.entry, Answer200(c.answer));
    EXPECT_EQ(report.line, c.line);
    // The rejected rows expect NotALink, not NoMatch: the text is found in each of them and then
    // refused for its scheme or its length.
    EXPECT_EQ(report.outcome,
              c.line.empty() ? ServiceOutcome::NotALink : ServiceOutcome::LineAppended);
  }
}

// A link each service may answer: a service without an output prefix needs its own scheme.
std::string LinkOf(int service) {
  return service == 2 || service == 3 || service == 5 ? "L" + std::to_string(service)
                                                      : "http://s/L" + std::to_string(service);
}

TEST(ShorteningRun, AllServicesAnsweringGiveTwelveLinesInOrderAlsoInParallel) {
  ScriptedServices services;
  std::atomic<int> arrived{0};
  std::atomic<int> sawEveryRequest{0};
  // Off for the sequential run, on for the parallel one. It is a plain bool that the scripts read
  // from other threads, so change it between runs and not during one.
  bool waitForAll = false;
  for (int n = 1; n <= 12; ++n) {
    services.Script(n, [n, &arrived, &sawEveryRequest, &waitForAll](ScriptedConnection& c) {
      ++arrived;
      // In a sequential run the second request is not sent until the first answer is in, so
      // waiting for twelve there would use up the whole cap of 300 times 10 ms. The cap also keeps
      // a parallel run that sends too few requests from hanging the test.
      if (waitForAll) {
        // In parallel mode every request is under way before any answer is sent.
        for (int i = 0; i < 300 && arrived.load() < 12; ++i) {
          c.Sleep(std::chrono::milliseconds(10));
        }
        // Counts the scripts that saw all twelve requests rather than gave up at the cap. A run
        // that holds even one request back cannot reach 12 here.
        if (arrived.load() >= 12) ++sawEveryRequest;
      }
      if (n == 1) c.Sleep(std::chrono::milliseconds(100));  // the first answer comes last
      // The Host header carries the loopback port, so the pages of Services 3 and 5 quote just the
      // host that the catalogue expects.
      const std::string host = c.request().Header("Host");
      c.Send(GoodAnswer(n, host, LinkOf(n)));
    });
  }
  const Catalogue catalogue = services.catalogue();
  std::string expected;
  for (int n = 1; n <= 12; ++n) {
    // The line is the prefix plus the link that the service sent, so the same text serves both
    // runs.
    expected += catalogue[n - 1].outputPrefix + LinkOf(n) + "\r\n";
  }

  StringWindow sequential{std::string(kAddress)};
  EXPECT_EQ(RunShortening(catalogue, sequential, Options()), 12);
  EXPECT_EQ(sequential.output, expected);

  // Without the reset the twelve requests of the sequential run would satisfy the wait at once,
  // and the parallel run would prove nothing.
  arrived = 0;
  waitForAll = true;
  StringWindow parallel{std::string(kAddress)};
  RecordingObserver observer;
  RunOptions options = Options(&observer);
  options.parallel = true;
  EXPECT_EQ(RunShortening(catalogue, parallel, options), 12);
  EXPECT_EQ(parallel.output, expected);
  EXPECT_EQ(parallel.appends, 12);
  EXPECT_EQ(sawEveryRequest.load(), 12);
  ASSERT_EQ(observer.finished.size(), 12u);
  // Service 1 answers 100 ms after the others could, and its report still has to come first.
  for (int n = 1; n <= 12; ++n) EXPECT_EQ(observer.finished[n - 1].service, n);
}

TEST(ShorteningRun, ParallelAsksOneHostOneRequestAtATime) {
  std::atomic<int> current{0}, most{0}, total{0};
  ScriptedServer shared([&](ScriptedConnection& c) {
    const int now = ++current;
    int seen = most.load();
    // Raises `most` to `now` unless it is already as high. When another thread changes `most` in
    // between, the failed exchange reloads `seen` and the comparison starts again: with now 2 and
    // seen 1, a thread that stored 3 makes seen 3 and ends the loop.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    ++total;
    c.Sleep(std::chrono::milliseconds(20));
    // Has to come before the answer is sent. Once the run has the answer it may send the next
    // request, which could otherwise be counted while this one still is, and `most` would show 2
    // without any real overlap.
    --current;
    c.Send(CannedResponse(200, "", "x"));
  });
  ASSERT_TRUE(shared.ok());
  Settings settings = BuiltInSettings();
  // All twelve services share one host and port here, which is what makes the run ask them one
  // after another.
  for (std::string& host : settings.hosts) host = "127.0.0.1:" + std::to_string(shared.port());
  StringWindow window{std::string(kAddress)};
  RunOptions options = Options();
  options.parallel = true;
  EXPECT_EQ(RunShortening(BuildCatalogue(settings), window, options), 1);
  EXPECT_EQ(window.output, "http://x\r\n");
  EXPECT_EQ(total.load(), 12);
  EXPECT_EQ(most.load(), 1);
}

// Waits like BlockingWaiter, but runs `duringFirstWait` inside its first wait, the way a click
// dispatched during a request runs inside the window's wait.
class EventfulWaiter final : public Waiter {
 public:
  std::function<void()> duringFirstWait;
  bool Wait(Completion& completion, std::chrono::milliseconds limit) override {
    if (duringFirstWait) {
      // The event is taken out and the member emptied before the call, so a wait that happens
      // inside the event does not start it a second time. The explicit nullptr is needed because a
      // moved-from std::function may still hold something.
      auto event = std::move(duringFirstWait);
      duringFirstWait = nullptr;
      event();
    }
    // The time the event takes is not taken off the limit. The completion may be done by now, as
    // the services go on answering while the event runs.
    return blocking_.Wait(completion, limit);
  }

 private:
  BlockingWaiter blocking_;
};

// Services 1 and 7 answer with links named after the input their request carried: `first`, or
// `second` when the input box held "second" ("http://" + name + "1", and "7" for Service 7).
void ScriptByInput(ScriptedServices& services, std::string first, std::string second) {
  // The names are copied, since the scripts outlive this call's parameters. The lookup works on
  // the request body, so the input texts must tell the runs apart by the word "second".
  const auto nameFor = [first, second](ScriptedConnection& c) {
    return c.request().body.find("second") != std::string::npos ? second : first;
  };
  services.Script(1, [nameFor](ScriptedConnection& c) {
    c.Send(Html("<b>Short url</b>: <a id=\"statlink\" href=\"http://" + nameFor(c) + "1\">"));
  });
  services.Script(7, [nameFor](ScriptedConnection& c) {
    c.Send(CannedResponse(200, "", "http://" + nameFor(c) + "7"));
  });
}

TEST(ShorteningRun, ANewerRunStartedDuringAWaitLeavesExactlyItsOwnLines) {
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "sequential");
    ScriptedServices services;
    ScriptByInput(services, "old", "new");
    const Catalogue catalogue = services.catalogue();

    StringWindow window{std::string(kAddress)};
    window.input = "first";
    EventfulWaiter waiter;
    // Starts at -1 so that an event that never ran cannot be mistaken for a run that added no
    // lines.
    int nestedLines = -1;
    // The click: it changes the input and does a complete run of its own while the outer run is
    // still inside its first wait. That run has cleared and filled the box by the time the outer
    // wait goes on, so the outer run must notice that it was overtaken and add nothing.
    waiter.duringFirstWait = [&] {
      window.input = "second";
      nestedLines = RunShortening(catalogue, window, Options());
    };
    RunOptions options = Options();
    options.waiter = &waiter;
    options.parallel = parallel;
    EXPECT_EQ(RunShortening(catalogue, window, options), 0);
    EXPECT_EQ(nestedLines, 2);
    EXPECT_EQ(window.output, "http://new1\r\nhttp://new7\r\n");
    EXPECT_EQ(window.clears, 2);
    EXPECT_EQ(window.appends, 2);
    // The interrupted run read nothing after its wait: one read (twelve in parallel) plus the
    // newer run's twelve.
    EXPECT_EQ(window.reads, parallel ? 24 : 13);
  }
}

// A batch keeps several runs in flight on one thread: each gets its own answers and lines, in
// whatever order they are finished, and none counts as overtaken by one started after it.
TEST(ShorteningRun, StartedRunsOnOneThreadEachKeepTheirOwnLines) {
  ScriptedServices services;
  ScriptByInput(services, "one", "two");
  const Catalogue catalogue = services.catalogue();
  const RunOptions options = Options();
  StringWindow first{"first"}, second{"second"};
  // The constructor already reads the input box for all twelve services, as the counts below show
  // before any Finish. Finish then waits for the answers and appends the lines. The runs are
  // declared after the windows and the catalogue and so are destroyed before them.
  StartedRun one(catalogue, first, options);
  StartedRun two(catalogue, second, options);
  EXPECT_EQ(first.reads, 12);
  EXPECT_EQ(second.reads, 12);
  // Finished in the reverse order of their start, so lines that went to the wrong run or an
  // overtaken check between the two would show.
  EXPECT_EQ(two.Finish(), 2);
  EXPECT_EQ(one.Finish(), 2);
  EXPECT_EQ(first.output, "http://one1\r\nhttp://one7\r\n");
  EXPECT_EQ(second.output, "http://two1\r\nhttp://two7\r\n");
}

// Evaluates answers through Work() like a window's waiter, and gives up on the chosen one.
class WorkingWaiter final : public Waiter {
 public:
  int works = 0;
  int giveUpOn = 0;  // 1-based; 0: never
  bool Wait(Completion& completion, std::chrono::milliseconds limit) override {
    return blocking_.Wait(completion, limit);
  }
  bool Work(std::function<void()> job) override {
    // The count is raised first, so it starts at 1 and a giveUpOn of 0 is never met. With 3, two
    // jobs run and the third returns false without running.
    if (++works == giveUpOn) return false;  // the job is dropped, as a closed window leaves it
    job();
    return true;
  }

 private:
  BlockingWaiter blocking_;
};

TEST(ShorteningRun, AnswersAreEvaluatedThroughTheWaiterAndARunStopsWhenItGivesUp) {
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "sequential");
    ScriptedServices services;
    for (int n = 1; n <= 12; ++n) {
      services.Script(n, [n](ScriptedConnection& c) {
        c.Send(GoodAnswer(n, c.request().Header("Host"), LinkOf(n)));
      });
    }
    WorkingWaiter waiter;
    RunOptions options = Options();
    options.waiter = &waiter;
    options.parallel = parallel;
    StringWindow all{std::string(kAddress)};
    EXPECT_EQ(RunShortening(services.catalogue(), all, options), 12);
    // One job per answer: evaluating an answer goes through Work in both modes.
    EXPECT_EQ(waiter.works, 12);

    // The same waiter serves both runs, and giveUpOn is compared with the running count, so the
    // count has to start over.
    waiter.works = 0;
    waiter.giveUpOn = 3;
    StringWindow stopped{std::string(kAddress)};
    // The two lines from before the refusal stay, and the run ends at the third answer instead of
    // skipping it and asking on.
    EXPECT_EQ(RunShortening(services.catalogue(), stopped, options), 2);
    EXPECT_EQ(stopped.appends, 2);
  }
}

TEST(ShorteningRun, ARunWhoseWindowIsGoneEndsWithoutTouchingIt) {
  // Each link is "L": Services 3 and 5 make it one on their own loopback host, the others no
  // link at all, so a checking run asks nothing beyond loopback.
  for (const auto& [parallel, checkLinks] :
       {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
    SCOPED_TRACE(parallel ? (checkLinks ? "parallel, checked" : "parallel") : "sequential");
    // The services answer only once the window is gone: a driver whose requests run on threads
    // of their own (WinHTTP) could otherwise have an answer in before the run's first wait.
    std::atomic<bool> gone{false};
    ScriptedServices services;
    for (int n = 1; n <= 12; ++n) {
      services.Script(n, [n, &gone](ScriptedConnection& c) {
        while (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        c.Send(GoodAnswer(n, c.request().Header("Host"), "L"));
      });
    }
    StringWindow window{std::string(kAddress)};
    EventfulWaiter waiter;
    // One flag does two things at the first wait: it lets the services answer and makes
    // stopRequested true. The run therefore comes out of that wait with answers arriving and no
    // window to put them in.
    waiter.duringFirstWait = [&] { gone = true; };
    RecordingObserver observer;
    RunOptions options = Options(&observer);
    options.waiter = &waiter;
    options.parallel = parallel;
    options.checkLinks = checkLinks;
    options.stopRequested = [&] { return gone.load(); };
    EXPECT_EQ(RunShortening(services.catalogue(), window, options), 0);
    EXPECT_EQ(window.clears, 1);
    // The clear and these reads happen before the first wait. A sequential run has read for
    // Service 1 by then, a parallel run for all twelve.
    EXPECT_EQ(window.reads, parallel ? 12 : 1);
    EXPECT_EQ(window.appends, 0);
    // An answer that comes in after the stop is not reported either, since an observer may belong
    // to the window that is gone.
    EXPECT_EQ(observer.finished.size(), 0u);
  }
}

TEST(ShorteningRun, EachServiceReadsTheInputBoxAnewAndSendsItEncoded) {
  ScriptedServices services;
  // The empty answers give no lines; the scripts are there to record the request bodies.
  ScriptedServer& first = services.Answer(1, CannedResponse(200, "", ""));
  ScriptedServer& fifth = services.Answer(5, CannedResponse(200, "", ""));
  class EditingWindow final : public WindowOperations {
   public:
    int reads = 0;
    std::string ReadInputBox() override {
      // The text changes after the first read. A run that read the box once and reused it would
      // send the first address to Service 5 as well.
      return ++reads == 1 ? " example.com/a?b=1&c=2 " : "例子.cn/x y";
    }
    void ClearOutputBox() override {}
    void AppendToOutputBox(std::string_view) override {}
  } window;
  RunShortening(services.catalogue(), window, Options());
  EXPECT_EQ(window.reads, 12);
  ASSERT_EQ(first.Requests().size(), 1u);
  // The blanks around the input are gone, and "?", "=" and "&" are escaped as %3F, %3D and %26. A
  // bare "&" would start a new form field, and the address would lose its "c=2". The slash after
  // the host stays as it is.
  EXPECT_EQ(first.Requests()[0].body,
            "url=http%3A%2F%2Fexample.com/a%3Fb%3D1%26c%3D2&keyword=&add-button=Shorten+Url");
  ASSERT_EQ(fifth.Requests().size(), 1u);
  // Characters outside ASCII are sent as the escaped bytes of their UTF-8 form, so 例 becomes
  // %E4%BE%8B. The inner space becomes %20.
  EXPECT_EQ(fifth.Requests()[0].body, "url=%E4%BE%8B%E5%AD%90.cn/x%20y&alias=&access_type=web");
}

}  // namespace
}  // namespace brevimo

namespace brevimo {
namespace {

// Records when each line went out.
class TimedWindow final : public WindowOperations {
 public:
  std::string ReadInputBox() override { return std::string(kAddress); }
  void ClearOutputBox() override {}
  void AppendToOutputBox(std::string_view text) override {
    lines.emplace_back(text);
    times.push_back(std::chrono::steady_clock::now());
  }
  std::vector<std::string> lines;
  std::vector<std::chrono::steady_clock::time_point> times;
};

// A link's check runs while the next service is asked, and each line goes out in catalogue
// order once its own check is done: Service 7's link answers its check slowly, Service 8's at
// once; Service 8 is asked before the slow check ends, and its line still comes second.
TEST(ShorteningRun, EachLinkIsCheckedWhileTheNextServiceIsAsked) {
  using Clock = std::chrono::steady_clock;
  // Guards the two times below, which the servers' scripts write on other threads.
  std::mutex mutex;
  Clock::time_point slowCheckAnswered, service8Asked;
  ScriptedServer links([&](ScriptedConnection& c) {
    const bool slow = c.request().requestLine.find("/slow") != std::string::npos;
    if (slow) c.Sleep(std::chrono::milliseconds(400));
    {
      std::lock_guard lock(mutex);
      // Taken before the answer is sent, so it cannot be later than the moment the run learns of
      // it. That is what makes the last comparison of this test hold for a correct run.
      if (slow) slowCheckAnswered = Clock::now();
    }
    // The redirect leads to the address that the window gives as its input.
    c.Send(CannedResponse(301, "Location: http://example.com/x\r\n", ""));
  });
  ASSERT_TRUE(links.ok());
  ScriptedServices services;
  services.Answer(7, GoodAnswer(7, "h", links.Url("/slow")));
  services.Script(8, [&](ScriptedConnection& c) {
    {
      std::lock_guard lock(mutex);
      service8Asked = Clock::now();
    }
    c.Send(GoodAnswer(8, "h", links.Url("/fast")));
  });
  RunOptions options = Options();
  options.checkLinks = true;
  TimedWindow window;
  EXPECT_EQ(RunShortening(services.catalogue(), window, options), 2);
  ASSERT_EQ(window.lines.size(), 2u);
  EXPECT_EQ(window.lines[0], links.Url("/slow") + "\r\n");
  EXPECT_EQ(window.lines[1], links.Url("/fast") + "\r\n");
  std::lock_guard lock(mutex);
  // If the run finished the check before going on, Service 8 would be asked at least 400 ms later,
  // after this time and not before it.
  EXPECT_LT(service8Asked, slowCheckAnswered);
  EXPECT_GE(window.times[0], slowCheckAnswered);
}

// Names events in the order they happen, on any thread; a script may wait for one.
class EventLog {
 public:
  void Note(std::string event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    // Notified after the lock is released, so a woken thread can take the lock at once.
    noted_.notify_all();
  }
  // True once `event` has happened; false when `limit` passed first.
  bool Await(const std::string& event, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition looks through the whole log under the lock, so an event noted before the wait
    // began is found straight away and no wake-up is missed.
    return noted_.wait_for(lock, limit, [&] { return std::ranges::count(events_, event) > 0; });
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Mutable so that the const reader can lock it too; it returns a copy, which stays as it was
  // while other threads go on noting.
  mutable std::mutex mutex_;
  std::condition_variable noted_;
  std::vector<std::string> events_;
};

// A parallel run that is waiting for Service 7, for its answer or for its link's check, takes
// Service 8's answer as soon as it comes in and checks its link at once: HEAD, refused with 405,
// then GET. Service 7 holds back until that GET has arrived (or for 1.5 s, well within the
// limits): only then is it done. Lines still go out in catalogue order.
TEST(ShorteningRun, AParallelRunChecksEachLinkAsItsAnswerComesIn) {
  using namespace std::chrono_literals;
  for (const bool holdCheck : {false, true}) {
    SCOPED_TRACE(holdCheck ? "Service 7's link holds its check" : "Service 7 holds its answer");
    EventLog log;
    const std::string redirect = CannedResponse(301, "Location: http://example.com/x\r\n", "");
    ScriptedServer links([&](ScriptedConnection& c) {
      const std::string& line = c.request().requestLine;
      if (line.find("/early") != std::string::npos) {
        log.Note("early check asked");
        // The result is ignored on purpose: when the time runs out the script answers anyway, and
        // the events are then noted in another order, which fails the comparison at the end
        // instead of hanging the test.
        if (holdCheck) log.Await("late GET", 1500ms);
        log.Note("early check answered");
        c.Send(redirect);
      } else if (line.starts_with("HEAD ")) {
        log.Note("late HEAD");
        // The refusal makes the run ask the same link again with GET, and that GET is what the
        // other scripts wait for.
        c.Send(CannedResponse(405, "", ""));
      } else {
        log.Note("late GET");
        c.Send(redirect);
      }
    });
    ASSERT_TRUE(links.ok());
    ScriptedServices services;
    services.Script(7, [&](ScriptedConnection& c) {
      if (!holdCheck) log.Await("late GET", 1500ms);
      log.Note("7 answered");
      c.Send(GoodAnswer(7, "h", links.Url("/early")));
    });
    services.Script(8, [&](ScriptedConnection& c) {
      // Without this wait Service 8 could answer before Service 7's link is asked, and the first
      // events would come in no fixed order.
      if (holdCheck) log.Await("early check asked", 1500ms);
      c.Send(GoodAnswer(8, "h", links.Url("/late")));
    });
    RunOptions options = Options();
    options.parallel = true;
    options.checkLinks = true;
    StringWindow window{std::string(kAddress)};
    EXPECT_EQ(RunShortening(services.catalogue(), window, options), 2);
    // Service 8's link was asked first in one variant and finished first in both, yet its line has
    // to stay second.
    EXPECT_EQ(window.output, links.Url("/early") + "\r\n" + links.Url("/late") + "\r\n");
    const std::vector<std::string> expected =
        holdCheck ? std::vector<std::string>{"7 answered", "early check asked", "late HEAD",
                                             "late GET", "early check answered"}
                  : std::vector<std::string>{"late HEAD", "late GET", "7 answered",
                                             "early check asked", "early check answered"};
    // The exact order is the proof. A run that waited for Service 7 before turning to Service 8
    // would note "7 answered" or "early check answered" ahead of "late GET", after the script's
    // 1.5 s had run out.
    EXPECT_EQ(log.events(), expected);
  }
}

}  // namespace
}  // namespace brevimo
