// brevimo-cli end to end: RunCli against the demo services and scripted loopback services.
#include "cli/cli.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "demo/demo_services.h"
#include "net/codepage.h"
#include "support/scripted_server.h"

namespace brevimo {
namespace {

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

CliResult Cli(std::vector<std::string> args, const std::string& input = "", bool terminal = false) {
  std::istringstream in(input);
  std::ostringstream out, err;
  CliEnvironment environment;
  environment.stderrIsTerminal = terminal;
  environment.defaultSettingsPath = "/nonexistent/brevimo.ini";
  const int status = RunCli(args, in, out, err, environment);
  return {status, out.str(), err.str()};
}

// The raw answer head and body to "GET path" on a loopback port. A raw socket, since HTTP
// client libraries may decode the Location header, and the point is its exact bytes.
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

class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("brevimo-cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return (path_ / name).string();
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// A settings file whose services all point at a closed port, except those given.
std::string ConfigWith(const TempDir& dir, const std::map<int, int>& ports) {
  const int closed = test::ClosedPort();
  std::string text;
  for (int n = 1; n <= 12; ++n) {
    const auto it = ports.find(n);
    text += "[service" + std::to_string(n) +
            "]\nhost = 127.0.0.1:" + std::to_string(it != ports.end() ? it->second : closed) + "\n";
  }
  return dir.Write("scripted.ini", text);
}

class CliAgainstDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = DemoServices::StartOnFreePorts().release();
    ASSERT_NE(demo_, nullptr);
    dir_ = new TempDir;
    config_ = dir_->Write("demo.ini", demo_->ConfigText());
  }
  static void TearDownTestSuite() {
    delete demo_;
    delete dir_;
  }

  // Checks one run's lines: twelve links, on services 1 to 12 in order, each redirecting to
  // `address` as a URI ("http://" in front when it has no scheme, bytes a URI may not hold
  // percent-encoded).
  static void ExpectTwelveWorkingLinks(const std::vector<std::string>& lines,
                                       const std::string& address) {
    ASSERT_EQ(lines.size(), 12u);
    const std::string target = RedirectTarget(address);
    for (int n = 1; n <= 12; ++n) {
      SCOPED_TRACE(address + ", service " + std::to_string(n));
      const std::string prefix = "http://" + demo_->Host(n) + "/";
      ASSERT_EQ(lines[n - 1].rfind(prefix, 0), 0u) << lines[n - 1];
      const std::string code = lines[n - 1].substr(prefix.size());
      const std::string answer = RawGet(demo_->PortBase() + n, "/" + code);
      EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 301 ") << answer;
      EXPECT_NE(answer.find("\r\nLocation: " + target + "\r\n"), std::string::npos) << answer;
    }
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }

  static DemoServices* demo_;
  static TempDir* dir_;
  static std::string config_;
};
DemoServices* CliAgainstDemo::demo_ = nullptr;
TempDir* CliAgainstDemo::dir_ = nullptr;
std::string CliAgainstDemo::config_;

const std::vector<std::string> kTrickyAddresses = {
    "example.com/a?b=1&c=2",          "example.com/search?q=a b&x=%41+%2B#frag",
    "中文.example/路径?名=值",        "http://example.com/already",
    "HTTPS://Example.com/Secure?x=1",
};

TEST_F(CliAgainstDemo, EveryServiceGivesAWorkingLinkForTrickyAddresses) {
  std::vector<std::string> args = {"--config", config_, "--timeout", "5"};
  args.insert(args.end(), kTrickyAddresses.begin(), kTrickyAddresses.end());
  const CliResult result = Cli(args);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), kTrickyAddresses.size() * 13) << result.out;
  for (std::size_t a = 0; a < kTrickyAddresses.size(); ++a) {
    EXPECT_EQ(lines[a * 13], "# " + kTrickyAddresses[a]);
    ExpectTwelveWorkingLinks({lines.begin() + a * 13 + 1, lines.begin() + a * 13 + 13},
                             kTrickyAddresses[a]);
  }
}

TEST_F(CliAgainstDemo, ParallelGivesTheSameLines) {
  for (const std::string& address : {kTrickyAddresses[1], kTrickyAddresses[4]}) {
    const CliResult result = Cli({"--config", config_, "--parallel", address});
    EXPECT_EQ(result.status, 0) << result.err;
    ExpectTwelveWorkingLinks(Lines(result.out), address);
  }
}

TEST_F(CliAgainstDemo, RawGivesTheOutputBoxBytes) {
  const CliResult result = Cli({"--config", config_, "--raw", "example.com/raw"});
  EXPECT_EQ(result.status, 0);
  const std::regex line(R"(http://127\.0\.0\.1:\d+/[0-9A-Za-z]{6}\r\n)");
  std::string rest = result.out;
  int count = 0;
  for (std::smatch m; std::regex_search(rest, m, line, std::regex_constants::match_continuous);
       rest = m.suffix()) {
    ++count;
  }
  EXPECT_EQ(count, 12);
  EXPECT_EQ(rest, "");
}

TEST_F(CliAgainstDemo, AddressesComeFromStandardInputWithoutArguments) {
  const CliResult result =
      Cli({"--config", config_}, "example.com/one\r\n\n   \nexample.com/two\n");
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[0], "# example.com/one");
  EXPECT_EQ(lines[13], "# example.com/two");
  ExpectTwelveWorkingLinks({lines.begin() + 14, lines.end()}, "example.com/two");
}

TEST_F(CliAgainstDemo, VerboseReportsEveryServiceAndTheTerminalSeesProgress) {
  const CliResult quiet = Cli({"--config", config_, "--verbose", "example.com/v"});
  const std::vector<std::string> reports = Lines(quiet.err);
  ASSERT_EQ(reports.size(), 12u) << quiet.err;
  for (int n = 1; n <= 12; ++n) {
    EXPECT_EQ(reports[n - 1].rfind("service " + std::to_string(n) + ": link http://", 0), 0u);
  }
  EXPECT_EQ(quiet.err.find('\r'), std::string::npos);

  const CliResult terminal = Cli({"--config", config_, "example.com/t"}, "", true);
  EXPECT_NE(terminal.err.find("[12/12] asking service 12 (" + demo_->Host(12) + ")"),
            std::string::npos);
  // The display is wiped at the end of the run.
  EXPECT_TRUE(terminal.err.ends_with("\r\033[K")) << terminal.err;
}

TEST(Cli, ScriptedAnswersInTextRawAndJson) {
  // Service 7 answers a UTF-8 link, labelled as such; the others are down.
  test::ScriptedServer seven([](test::ScriptedConnection& c) {
    c.Send(test::CannedResponse(200, "Content-Type: text/plain; charset=utf-8\r\n",
                                "http://短.example/7"));
  });
  ASSERT_TRUE(seven.ok());
  TempDir dir;
  const std::string config = ConfigWith(dir, {{7, seven.port()}});

  const CliResult text = Cli({"--config", config, "a.example"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "http://短.example/7\n");

  const CliResult raw = Cli({"--config", config, "--raw", "a.example"});
  EXPECT_EQ(raw.out, "http://" + Utf8ToCp936("短") + ".example/7\r\n");

  const CliResult json = Cli({"--config", config, "--json", "a\"b", "c.example"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            "{\"address\": \"a\\\"b\", \"links\": [{\"service\": 7, \"link\": "
            "\"http://短.example/7\"}]}\n"
            "{\"address\": \"c.example\", \"links\": [{\"service\": 7, \"link\": "
            "\"http://短.example/7\"}]}\n");
}

TEST(Cli, AnAddressWithoutAnyLineGivesStatusOne) {
  TempDir dir;
  const std::string config = ConfigWith(dir, {});
  const CliResult down = Cli({"--config", config, "--timeout", "2", "a.example"});
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.out, "");
  const CliResult json = Cli({"--config", config, "--json", "a.example"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "{\"address\": \"a.example\", \"links\": []}\n");
  const CliResult verbose = Cli({"--config", config, "--verbose", "a.example"});
  EXPECT_NE(verbose.err.find("service 2: request failed\n"), std::string::npos);
}

TEST(Cli, UsageAndSettingsErrorsGiveStatusTwo) {
  TempDir dir;
  const std::string bad = dir.Write("bad.ini", "[service1]\nhost = a\n[extra]\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--raw", "--json", "x"}, "brevimo-cli: --raw and --json cannot be used together\n"},
      {{"--timeout", "0", "x"}, "brevimo-cli: --timeout needs a number of seconds above 0"},
      {{"--timeout", "soon", "x"}, "brevimo-cli: the argument ('soon') for option '--timeout'"},
      {{"--colour", "x"}, "brevimo-cli: unrecognised option '--colour'"},
      {{"--config", dir.Write("", "") + "/absent.ini", "x"}, "absent.ini: no such settings file"},
      {{"--config", bad, "x"}, "brevimo-cli: " + bad + ":3: unknown section [extra]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const CliResult result = Cli(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST(Cli, HelpAndVersion) {
  const CliResult help = Cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: brevimo-cli [--config FILE] [--raw | --json]", 0), 0u);
  for (const char* option : {"--parallel", "--timeout", "--verbose", "--config"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const CliResult version = Cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("brevimo-cli ")) << version.out;
}

}  // namespace
}  // namespace brevimo
