// data/services/public.ini end to end, offline: its definitions pointed at the public services'
// local stand-ins, each giving its link, its error answer and its rate-limit answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "demo/demo_services.h"
#include "demo/public_standins.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"
#include "support/scripted_server.h"
#include "support/string_window.h"

namespace brevimo {
namespace {

// Binary mode keeps the file's line ends as they are, which matters where the text is compared
// byte for byte. A file that can't be opened gives "", with no failure raised here.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The raw answer to GET `path` on 127.0.0.1:port.
std::string RawGet(int port, const std::string& path) {
  return test::RawExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

class Reports final : public RunObserver {
 public:
  void ServiceFinished(const ServiceReport& report) override { all.push_back(report); }
  std::vector<ServiceReport> all;
};

// The tests of this fixture share one set of local servers on free ports, so ports have to be
// derived from demo_->PortBase() and can't be written as constants. Settings, limiter, window and
// reports are made anew for a run, which keeps one case's state out of the next.
class PublicServices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() hands the servers over to the raw static pointer, so TearDownTestSuite has to
    // delete them.
    demo_ = DemoServices::StartOnFreePorts().release();
    ASSERT_NE(demo_, nullptr);
  }
  static void TearDownTestSuite() { delete demo_; }

  // public.ini pointed at the stand-ins, with `edit` applied to its text first.
  static Settings PointedSettings(const std::function<std::string(std::string)>& edit =
                                      [](std::string ini) { return ini; }) {
    const SettingsLoad load = ParseSettings(
        PointAtPublicStandIns(edit(ReadFile(BREVIMO_PUBLIC_INI)), demo_->PortBase()), "public.ini");
    EXPECT_TRUE(load) << load.error();
    // Every service the file defines, asked or not.
    Settings settings = *load;
    // The file's own ask list leaves muvocal out, so it is rebuilt from the definitions. That also
    // puts `ask` in definition order, which has to be the order of kPublicStandIns for the tests'
    // indexes to fit.
    settings.ask.clear();
    for (const ServiceDefinition& definition : settings.services)
      settings.ask.push_back(definition.name);
    return settings;
  }

  // Runs one address through the services of `settings` and returns their reports. The default
  // argument is evaluated anew at a call that leaves it out, so the file is then read, pointed and
  // parsed again.
  static std::vector<ServiceReport> Run(const std::string& address, std::string* output = nullptr,
                                        const Settings& settings = PointedSettings()) {
    StringWindow window(address);
    Reports reports;
    RunOptions options;
    // `options` only points to the observer and the limiter, so both have to outlive the run; as
    // locals of this function they do.
    options.observer = &reports;
    ServiceLimiter limiter;  // each run afresh: one case's rate-limit answer pauses no other's
    options.limiter = &limiter;
    options.limits.connectTimeout = std::chrono::milliseconds(5000);
    options.limits.stallTimeout = std::chrono::milliseconds(5000);
    options.limits.waitLimit = std::chrono::milliseconds(10000);
    RunShortening(BuildCatalogue(settings), window, options);
    // The window dies with this call, so its text is copied out for the caller.
    if (output != nullptr) *output = window.output;
    return reports.all;
  }

  // Ends without a slash: callers append either "/" and a code, or the rest of a url that begins
  // with its own path.
  static std::string StandInOrigin(int index) {
    return "http://127.0.0.1:" + std::to_string(PublicStandInPort(demo_->PortBase(), index));
  }

  static DemoServices* demo_;
};
DemoServices* PublicServices::demo_ = nullptr;

TEST_F(PublicServices, TheFileAsksEveryStandInOnTheSamePathsAndParameters) {
  const Settings original = ParseSettings(ReadFile(BREVIMO_PUBLIC_INI), "public.ini").value();
  const Settings pointed = PointedSettings();
  ASSERT_EQ(pointed.ask.size(), static_cast<std::size_t>(kPublicStandInCount));
  // The file asks them in the stand-ins' order; muvocal is defined without being asked.
  std::vector<std::string> asked = pointed.ask;
  // muvocal is the last definition, so dropping the last name has to leave exactly the file's own
  // ask list, in the same order.
  asked.pop_back();
  EXPECT_EQ(original.ask, asked);
  Settings everyOriginal = original;
  // With the same ask list on both sides, index i means the same service in both catalogues.
  everyOriginal.ask = pointed.ask;
  const Catalogue before = BuildCatalogue(everyOriginal);
  const Catalogue after = BuildCatalogue(pointed);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(after[i].name);
    EXPECT_EQ(after[i].name, kPublicStandIns[i].name);
    const std::string origin = kPublicStandIns[i].origin;
    // rfind(origin, 0) can match only at position 0, so this is a starts-with check. It has to be
    // fatal, because the substr below throws when the text is shorter than the origin.
    ASSERT_EQ(before[i].urlText.rfind(origin, 0), 0u) << before[i].urlText;
    EXPECT_EQ(after[i].urlText,
              StandInOrigin(static_cast<int>(i)) + before[i].urlText.substr(origin.size()));
    EXPECT_EQ(after[i].method, before[i].method);
    EXPECT_EQ(after[i].accept, before[i].accept);
  }
}

TEST_F(PublicServices, EveryServiceGivesAWorkingLink) {
  // The first address has no scheme and holds an &, which would cut it off after b=1 if it went
  // into a service's query unescaped. The second holds a space.
  for (const std::string address : {"example.com/a?b=1&c=2", "https://example.org/x y"}) {
    SCOPED_TRACE(address);
    std::string output;
    const std::vector<ServiceReport> reports = Run(address, &output);
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(kPublicStandInCount));
    const std::string target = RedirectTarget(address);
    for (int i = 0; i < kPublicStandInCount; ++i) {
      SCOPED_TRACE(reports[i].name);
      ASSERT_EQ(reports[i].outcome, ServiceOutcome::LineAppended) << FailureText(reports[i]);
      const std::string prefix = StandInOrigin(i) + "/";
      ASSERT_EQ(reports[i].line.rfind(prefix, 0), 0u) << reports[i].line;
      // Takes off the origin in front and the two characters that end the line. With a prefix of
      // 23 and a line of 28 characters, the code is 28 - 23 - 2 = 3 long.
      const std::string code =
          reports[i].line.substr(prefix.size(), reports[i].line.size() - prefix.size() - 2);
      const std::string answer = RawGet(PublicStandInPort(demo_->PortBase(), i), "/" + code);
      EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 301 ") << answer;
      // The line breaks on both sides make this a match of the whole header value, so a target
      // with something added or cut off fails.
      EXPECT_NE(answer.find("\r\nLocation: " + target + "\r\n"), std::string::npos) << answer;
    }
  }
}

// The Location a stand-in's short link (a line of the run) redirects to.
std::string RedirectOf(int index, const std::string& line, int portBase) {
  // The code lies between the last slash and the two characters that end the line. With that slash
  // at 22 in a line of 28 characters, it starts at 23 and is 28 - 22 - 3 = 3 long.
  const std::string code = line.substr(line.rfind('/') + 1, line.size() - line.rfind('/') - 3);
  const std::string answer = RawGet(PublicStandInPort(portBase, index), "/" + code);
  const std::size_t at = answer.find("\r\nLocation: ");
  // Returning the answer as text makes the caller's comparison fail with the whole answer in its
  // message.
  if (at == std::string::npos) return "no Location in " + answer;
  // 12 is the length of the searched text: two for the line break and ten for "Location: ".
  const std::size_t start = at + 12;
  return answer.substr(start, answer.find("\r\n", start) - start);
}

// da.gd takes ASCII URLs only: an address typed with Chinese characters and a space gets its link
// through {uri}, the address a browser would send; through {url}, as typed, it would not.
TEST_F(PublicServices, AChineseAddressWithASpaceGetsALinkFromDagdThroughUri) {
  const std::string address = "例子.example/路径 a";
  const int dagd = 2;
  ASSERT_EQ(std::string(kPublicStandIns[dagd].name), "da-gd");

  const std::vector<ServiceReport> reports = Run(address);
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kPublicStandInCount));
  for (const ServiceReport& report : reports) {
    EXPECT_EQ(report.outcome, ServiceOutcome::LineAppended)
        << report.name << ": " << FailureText(report);
  }
  EXPECT_EQ(RedirectOf(dagd, reports[dagd].line, demo_->PortBase()),
            "http://xn--fsqu00a.example/%E8%B7%AF%E5%BE%84%20a");

  const Settings asTyped = PointedSettings([](std::string ini) {
    // The whole url line is matched, so {uri} becomes {url} for da.gd alone and other definitions
    // that use {uri} stay as they are.
    const std::string uri = "url = https://da.gd/s?url={uri}";
    const std::size_t at = ini.find(uri);
    EXPECT_NE(at, std::string::npos);
    return ini.replace(at, uri.size(), "url = https://da.gd/s?url={url}");
  });
  const ServiceReport refused = Run(address, nullptr, asTyped)[dagd];
  EXPECT_EQ(refused.outcome, ServiceOutcome::RequestFailed);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(FailureText(refused), "error status");
}

// A host that IDNA refuses goes to no service that asks for {uri}; the others get it as typed.
TEST_F(PublicServices, AHostIdnaRefusesReachesOnlyTheServicesThatTakeItAsTyped) {
  // The space is inside the host here, not in the path as in the test above, so percent-encoding
  // can't rescue the address.
  const std::vector<ServiceReport> reports = Run("例 子.example/a");
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kPublicStandInCount));
  // Has to list the services whose definitions use {uri}. A definition that changes between {uri}
  // and {url} needs its name added or removed here.
  const std::set<std::string> uriServices = {"da-gd", "cleanuri", "spoo-me", "vrgl-fr", "muvocal"};
  for (const ServiceReport& report : reports) {
    SCOPED_TRACE(report.name);
    if (uriServices.count(report.name) == 0) {
      EXPECT_EQ(report.outcome, ServiceOutcome::LineAppended) << FailureText(report);
      continue;
    }
    EXPECT_EQ(report.failure, FailureKind::kAddressRefused);
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(FailureText(report), "address refused (host not valid IDNA)");
  }
}

// Lstu (vrgl.fr) refuses with status 200 and a JSON message without the link; the others say 400.
TEST_F(PublicServices, ErrorAnswersAreNeverLinks) {
  for (const std::string address : {"http://error.example/a", "", "   "}) {
    SCOPED_TRACE("'" + address + "'");
    std::string output;
    const std::vector<ServiceReport> reports = Run(address, &output);
    EXPECT_EQ(output, "");
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(kPublicStandInCount));
    for (const ServiceReport& report : reports) {
      SCOPED_TRACE(report.name);
      EXPECT_NE(report.outcome, ServiceOutcome::LineAppended);
      // Two reasons are allowed because a refusal sent with status 200 can be told only by the
      // link that isn't found, while a 400 already fails by its status.
      EXPECT_TRUE(FailureText(report) == "no match" || FailureText(report) == "error status")
          << FailureText(report);
      EXPECT_EQ(report.status, report.name == "vrgl-fr" ? 200 : 400);
    }
  }
}

TEST_F(PublicServices, RateLimitAnswersSaySo) {
  std::string output;
  const std::vector<ServiceReport> reports = Run("http://ratelimit.example/a", &output);
  EXPECT_EQ(output, "");
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kPublicStandInCount));
  // The statuses differ on purpose: 502, 429 and even 200 must all end as "rate limited", so the
  // reason can't be drawn from status 429 alone.
  const std::map<std::string, std::pair<long, std::string>> expected = {
      {"is-gd", {502, "rate limited"}},    {"v-gd", {502, "rate limited"}},
      {"da-gd", {429, "rate limited"}},    {"clck-ru", {429, "rate limited"}},
      {"cleanuri", {429, "rate limited"}}, {"spoo-me", {429, "rate limited"}},
      {"vrgl-fr", {200, "rate limited"}},  {"muvocal", {429, "rate limited"}},
  };
  for (const ServiceReport& report : reports) {
    SCOPED_TRACE(report.name);
    // Fatal, since at() below would throw for a name that isn't in the table. A service added to
    // public.ini needs its row here.
    ASSERT_EQ(expected.count(report.name), 1u);
    EXPECT_EQ(report.status, expected.at(report.name).first);
    EXPECT_EQ(FailureText(report), expected.at(report.name).second);
  }
}

// With limits on, the stand-ins turn away what their services would: cleanuri a third request
// within a second, is.gd a sixth at once. public.ini's own limits keep within them.
TEST(PublicLimits, TheStandInsKeepThePublishedLimitsAndPublicIniKeepsWithinThem) {
  // This test starts servers of its own, so the delay and the limits set here don't reach the ones
  // the fixture's tests share.
  DemoOptions demoOptions;
  demoOptions.delay = std::chrono::milliseconds(300);
  demoOptions.limitScale = 1;
  const auto demo = DemoServices::StartOnFreePorts(demoOptions);
  ASSERT_NE(demo, nullptr);
  const std::string ini = ReadFile(BREVIMO_PUBLIC_INI);
  // The catalogue of service `name` alone, its definition's lines `from` made `to`.
  const auto only = [&](const std::string& name, const std::string& from, const std::string& to) {
    std::string text = ini;
    // Replaces the first ask line up to its line end, so one service is asked while the
    // definitions all stay in the text.
    text.replace(text.find("ask = "), text.find('\n', text.find("ask = ")) - text.find("ask = "),
                 "ask = " + name);
    // Only the first match in the file is changed, so `from` has to occur first in the definition
    // meant. If it isn't there at all, replace throws std::out_of_range.
    if (!from.empty()) text.replace(text.find(from), from.size(), to);
    const SettingsLoad load = ParseSettings(PointAtPublicStandIns(text, demo->PortBase()), "p");
    EXPECT_TRUE(load) << load.error();
    // After a failed load there are no settings to read, so the built-in ones stand in and the
    // failure recorded above is what gets reported.
    return BuildCatalogue(load ? *load : BuiltInSettings());
  };
  // Runs `count` addresses at once on this thread and gives each one's reason, "" for a link.
  const auto reasons = [](const Catalogue& catalogue, int count) {
    // One limiter for all the runs, so that they count against each other's limits. With one
    // apiece, no run would wait for another.
    ServiceLimiter limiter;
    // The runs keep using these objects while more are added. A deque's emplace_back leaves
    // references to its elements valid, where a growing vector would move them. `runs` is declared
    // last so that it is destroyed first, before what it refers to.
    std::deque<StringWindow> windows;
    std::deque<Reports> reports;
    std::deque<RunOptions> options;
    std::deque<StartedRun> runs;
    for (int i = 0; i < count; ++i) {
      windows.emplace_back("https://example.com/" + std::to_string(i));
      RunOptions& run = options.emplace_back();
      run.limiter = &limiter;
      run.parallel = true;
      run.observer = &reports.emplace_back();
      runs.emplace_back(catalogue, windows.back(), run);
    }
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      // A run's report is read only after its Finish(). at(0) throws if the run reported nothing.
      runs[i].Finish();
      out.push_back(FailureText(reports[i].all.at(0)));
    }
    return out;
  };
  using Reasons = std::vector<std::string>;
  // With minInterval = 550 the requests start at about 0, 550 and 1100 ms, so the third falls
  // outside the second that began with the first.
  EXPECT_EQ(reasons(only("cleanuri", "", ""), 3), (Reasons{"", "", ""}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new window at the stand-in
  // Which of the requests sent at once arrives last is the scheduler's choice: any one of them
  // may be the one turned away, so the reasons are compared in sorted order.
  const auto sorted = [](Reasons got) {
    std::sort(got.begin(), got.end());
    return got;
  };
  // Without the interval the three go out together, and the third to arrive is one too many.
  EXPECT_EQ(sorted(reasons(only("cleanuri", "minInterval = 550", ""), 3)),
            (Reasons{"", "", "rate limited"}));
  // maxConnections = 5 makes the sixth address wait for a free connection, so six links come back
  // although six at once would be refused.
  EXPECT_EQ(reasons(only("is-gd", "", ""), 6), Reasons(6, ""));
  Reasons fiveAndOneRefused(6, "");
  // "" sorts before "rate limited", so the refused one comes last in sorted order.
  fiveAndOneRefused.back() = "rate limited";
  EXPECT_EQ(sorted(reasons(only("is-gd", "maxConnections = 5", "maxConnections = 6"), 6)),
            fiveAndOneRefused);
}

TEST(PointAtPublicStandIns, OnlyTheOriginOfAPublicServicesUrlLineChanges) {
  const std::string port = std::to_string(PublicStandInPort(1000, 0));
  struct Case {
    std::string line, pointed;
  };
  const std::vector<Case> cases = {
      {"url = https://is.gd/create.php?u={url}",
       "url = http://127.0.0.1:" + port + "/create.php?u={url}"},
      {"  url=HTTPS://IS.GD?u={url}\r", "  url=http://127.0.0.1:" + port + "?u={url}\r"},
      {"url = https://is.gd", "url = http://127.0.0.1:" + port},
      {"url = https://is.gd.evil.example/x", "url = https://is.gd.evil.example/x"},
      {"url = http://is.gd/x", "url = http://is.gd/x"},  // not the origin public.ini writes
      {"prefix = https://is.gd/", "prefix = https://is.gd/"},
      {"urls = https://is.gd/", "urls = https://is.gd/"},
      {"; url = https://is.gd/", "; url = https://is.gd/"},
      {"url = https://spoo.me/",
       "url = http://127.0.0.1:" + std::to_string(PublicStandInPort(1000, 5)) + "/"},
      {"url = https://u.muvocal.com/v1/shorten?url={uri}",
       "url = http://127.0.0.1:" + std::to_string(PublicStandInPort(1000, 7)) +
           "/v1/shorten?url={uri}"},
      {"url = https://muvocal.com/v1", "url = https://muvocal.com/v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The line added after the case shows that the text behind a url line, and the line break
    // between them, are kept.
    const std::string pointed = PointAtPublicStandIns(c.line + "\n[x]", 1000);
    // The result opens with one line that isn't in the input, so the comparison starts after the
    // first line break.
    const std::size_t firstEnd = pointed.find('\n');
    EXPECT_EQ(pointed.substr(firstEnd + 1), c.pointed + "\n[x]");
  }
}

TEST(PublicStandInsProgram, PrintConfigPublicPrintsThePointedFile) {
  const std::string command = std::string(BREVIMO_DEMO_BINARY) +
                              " --port-base 1000 --print-config --public " + BREVIMO_PUBLIC_INI;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  // Appends by count, since fread puts no terminating zero in the buffer. The loop reads until
  // nothing more comes, so the program can write all its output before the pipe is closed.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // pclose gives the program's wait status, and 0 means it ended normally with exit code 0.
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(out, PointAtPublicStandIns(ReadFile(BREVIMO_PUBLIC_INI), 1000));
  EXPECT_NE(out.find("url = http://127.0.0.1:1101/create.php?format=simple&url={url}"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace brevimo
