// data/services/public.ini end to end, offline: its definitions pointed at the public services'
// local stand-ins, each giving its link, its error answer and its rate-limit answer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "demo/demo_services.h"
#include "demo/public_standins.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"

namespace brevimo {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The raw answer to GET `path` on 127.0.0.1:port.
std::string RawGet(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    }
  }
  ::close(fd);
  return answer;
}

class FixedWindow final : public WindowOperations {
 public:
  explicit FixedWindow(std::string input) : input_(std::move(input)) {}
  std::string ReadInputBox() override { return input_; }
  void ClearOutputBox() override { output.clear(); }
  void AppendToOutputBox(std::string_view text) override { output.append(text); }
  std::string output;

 private:
  std::string input_;
};

class Reports final : public RunObserver {
 public:
  void ServiceFinished(const ServiceReport& report) override { all.push_back(report); }
  std::vector<ServiceReport> all;
};

class PublicServices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = DemoServices::StartOnFreePorts().release();
    ASSERT_NE(demo_, nullptr);
  }
  static void TearDownTestSuite() { delete demo_; }

  static Settings PointedSettings() {
    const SettingsLoad load = ParseSettings(
        PointAtPublicStandIns(ReadFile(BREVIMO_PUBLIC_INI), demo_->PortBase()), "public.ini");
    EXPECT_TRUE(load) << load.error();
    return *load;
  }

  static std::vector<ServiceReport> Run(const std::string& address, std::string* output = nullptr) {
    FixedWindow window(address);
    Reports reports;
    RunOptions options;
    options.observer = &reports;
    options.limits.connectTimeout = std::chrono::milliseconds(5000);
    options.limits.stallTimeout = std::chrono::milliseconds(5000);
    options.limits.waitLimit = std::chrono::milliseconds(10000);
    RunShortening(BuildCatalogue(PointedSettings()), window, options);
    if (output != nullptr) *output = window.output;
    return reports.all;
  }

  static std::string StandInOrigin(int index) {
    return "http://127.0.0.1:" + std::to_string(PublicStandInPort(demo_->PortBase(), index));
  }

  static DemoServices* demo_;
};
DemoServices* PublicServices::demo_ = nullptr;

TEST_F(PublicServices, TheFileAsksEveryStandInOnTheSamePathsAndParameters) {
  const Settings original = ParseSettings(ReadFile(BREVIMO_PUBLIC_INI), "public.ini").value();
  const Settings pointed = PointedSettings();
  ASSERT_EQ(original.ask.size(), static_cast<std::size_t>(kPublicStandInCount));
  EXPECT_EQ(pointed.ask, original.ask);
  const Catalogue before = BuildCatalogue(original);
  const Catalogue after = BuildCatalogue(pointed);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(after[i].name);
    EXPECT_EQ(after[i].name, kPublicStandIns[i].name);
    const std::string origin = kPublicStandIns[i].origin;
    ASSERT_EQ(before[i].urlText.rfind(origin, 0), 0u) << before[i].urlText;
    EXPECT_EQ(after[i].urlText,
              StandInOrigin(static_cast<int>(i)) + before[i].urlText.substr(origin.size()));
    EXPECT_EQ(after[i].method, before[i].method);
    EXPECT_EQ(after[i].accept, before[i].accept);
  }
}

TEST_F(PublicServices, EveryServiceGivesAWorkingLink) {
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
      const std::string code =
          reports[i].line.substr(prefix.size(), reports[i].line.size() - prefix.size() - 2);
      const std::string answer = RawGet(PublicStandInPort(demo_->PortBase(), i), "/" + code);
      EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 301 ") << answer;
      EXPECT_NE(answer.find("\r\nLocation: " + target + "\r\n"), std::string::npos) << answer;
    }
  }
}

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
      EXPECT_TRUE(FailureText(report) == "no match" || FailureText(report) == "error status")
          << FailureText(report);
      EXPECT_EQ(report.status, 400);
    }
  }
}

TEST_F(PublicServices, RateLimitAnswersSaySoWithTheWaitWhereTheServiceNamesOne) {
  std::string output;
  const std::vector<ServiceReport> reports = Run("http://ratelimit.example/a", &output);
  EXPECT_EQ(output, "");
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kPublicStandInCount));
  const std::map<std::string, std::pair<long, std::string>> expected = {
      {"is-gd", {502, "rate limited"}},    {"v-gd", {502, "rate limited"}},
      {"da-gd", {429, "rate limited"}},    {"clck-ru", {429, "rate limited"}},
      {"cleanuri", {429, "rate limited"}}, {"spoo-me", {429, "rate limited (retry after 30 s)"}},
  };
  for (const ServiceReport& report : reports) {
    SCOPED_TRACE(report.name);
    ASSERT_EQ(expected.count(report.name), 1u);
    EXPECT_EQ(report.status, expected.at(report.name).first);
    EXPECT_EQ(FailureText(report), expected.at(report.name).second);
  }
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string pointed = PointAtPublicStandIns(c.line + "\n[x]", 1000);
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
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(out, PointAtPublicStandIns(ReadFile(BREVIMO_PUBLIC_INI), 1000));
  EXPECT_NE(out.find("url = http://127.0.0.1:1101/create.php?format=simple&url={url}"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace brevimo
