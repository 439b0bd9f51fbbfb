// brevimo-cli end to end: RunCli against the demo services and scripted loopback services.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>

#include "cli/cli_text.h"
#include "cli/qr_files.h"
#include "demo/demo_services.h"
#include "demo/public_standins.h"
#include "history/history.h"
#include "qr/qr_code.h"
#include "support/scripted_server.h"
#include "support/wine.h"
#include "text/codepage.h"

namespace brevimo {
namespace {

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

CliEnvironment TestEnvironment(bool terminal = false) {
  CliEnvironment environment;
  environment.stderrIsTerminal = terminal;
  environment.stdoutIsTerminal = terminal;
  environment.defaultSettingsPath = "/nonexistent/brevimo.ini";
  environment.installedSettingsPath = "/nonexistent/public.ini";
  environment.historyPath = std::filesystem::path();  // none kept, unless a test names one
  return environment;
}

CliResult Cli(std::vector<std::string> args, const std::string& input = "", bool terminal = false) {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = RunCli(args, in, out, err, TestEnvironment(terminal));
  return {status, out.str(), err.str()};
}

// Standard output that keeps a copy of everything written so far at each flush.
class FlushRecorder final : public std::stringbuf {
 public:
  std::vector<std::string> snapshots;

 protected:
  int sync() override {
    snapshots.push_back(str());
    return 0;
  }
};

// Standard output on a full disk: every write fails.
class FullDisk final : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  int sync() override { return -1; }
};

// Standard input handing out one line per read; before each read it notes how much standard
// output held, and after the last line it fails (or ends).
class LinePerRead final : public std::streambuf {
 public:
  LinePerRead(std::vector<std::string> lines, const std::ostringstream& out, bool failAtEnd)
      : lines_(std::move(lines)), out_(out), failAtEnd_(failAtEnd) {}
  std::vector<std::size_t> outputBeforeRead;

 protected:
  int_type underflow() override {
    outputBeforeRead.push_back(out_.str().size());
    if (next_ == lines_.size()) {
      if (failAtEnd_) throw std::ios_base::failure("read failed");
      return traits_type::eof();
    }
    std::string& line = lines_[next_++];
    setg(line.data(), line.data(), line.data() + line.size());
    return traits_type::to_int_type(line[0]);
  }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  const std::ostringstream& out_;
  bool failAtEnd_;
};

// The raw answer head and body to "GET path" on a loopback port. A raw socket, since HTTP
// client libraries may decode the Location header, and the point is its exact bytes.
std::string RawGet(int port, const std::string& path) {
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)}, ec);
  if (ec) return {};
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(request), ec);
  std::string answer;
  if (!ec) boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ec);  // to the close
  return answer;
}

// A path as the UTF-8 text the command line takes (on Windows, wmain converts it so).
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("brevimo-cli-" + std::to_string(std::random_device{}()) + "-" +
             std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  // `name` is UTF-8; returns the file's path as UTF-8.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path file = path_ / std::u8string(name.begin(), name.end());
    std::ofstream(file, std::ios::binary) << text;
    return Utf8(file);
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// A settings file whose services all point at a closed port, except those given.
// Links on made-up hosts are never checked (`checkLinks` false): no test resolves such a name.
std::string ConfigWith(const TempDir& dir, const std::map<int, int>& ports,
                       bool checkLinks = true) {
  const int closed = test::ClosedPort();
  std::string text;
  for (int n = 1; n <= 12; ++n) {
    const auto it = ports.find(n);
    text += "[service" + std::to_string(n) +
            "]\nhost = 127.0.0.1:" + std::to_string(it != ports.end() ? it->second : closed) + "\n";
  }
  if (!checkLinks) text += "[run]\ncheck = no\n";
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

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Every link is checked: the stand-ins' misbehaving links are left out or marked, in every
// format, and --expand follows a link back to its address.
TEST_F(CliAgainstDemo, EveryLinkIsCheckedAndCanBeExpanded) {
  const CliResult elsewhere = Cli({"--config", config_, "--json", "http://elsewhere.example/x"});
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_NE(elsewhere.out.find("\"links\": []"), std::string::npos) << elsewhere.out;
  EXPECT_EQ(Count(elsewhere.out, "\"reason\": \"leads elsewhere (elsewhere.example)\", \"name\": "),
            12u)
      << elsewhere.out;
  EXPECT_EQ(Count(elsewhere.out, "\"landsOn\": \"http://elsewhere.example/landed\""), 12u);

  const CliResult gone = Cli({"--config", config_, "--verbose", "gone.example/x"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(Count(gone.err, ": link does not answer (HTTP 404)\n"), 12u) << gone.err;

  const CliResult preview = Cli({"--config", config_, "--json", "--parallel", "preview.example/x"});
  EXPECT_EQ(preview.status, 0);
  EXPECT_EQ(Count(preview.out, "\"verified\": false, \"check\": \"preview page\""), 12u)
      << preview.out;

  // The chain ends on this machine, so that --expand asks no other: a stand-in's unknown path.
  const std::string landing =
      "http://127.0.0.1:" + std::to_string(demo_->PortBase() + 1) + "/landing";
  const CliResult shortened = Cli({"--config", config_, "--no-check", landing});
  const std::vector<std::string> links = Lines(shortened.out);
  ASSERT_EQ(links.size(), 12u);
  const CliResult expanded =
      Cli({"--config", config_, "--expand", "--verbose", links[0], links[11]});
  EXPECT_EQ(expanded.status, 0) << expanded.err;
  EXPECT_EQ(expanded.out, landing + "\n" + landing + "\n");
  EXPECT_EQ(expanded.err,
            "301 " + links[0] + " -> " + landing + "\n301 " + links[11] + " -> " + landing + "\n");
  const CliResult json = Cli({"--config", config_, "--expand", "--json"}, links[3] + "\n\n");
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "{\"link\": \"" + links[3] +
                          "\", \"hops\": [{\"status\": 301, \"location\": \"" + landing +
                          "\"}], \"final\": \"" + landing + "\", \"shorteners\": 1}\n");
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

  // Standard output and standard error on one terminal: each link starts a line of its own,
  // the progress display wiped before it.
  std::istringstream in;
  std::ostringstream both;
  ASSERT_EQ(RunCli({"--config", config_, "example.com/u"}, in, both, both, TestEnvironment(true)),
            0);
  const std::string shown = both.str();
  int links = 0;
  for (std::size_t at = shown.find("http://"); at != std::string::npos;
       at = shown.find("http://", at + 1), ++links) {
    EXPECT_TRUE(at >= 4 && shown.compare(at - 4, 4, "\r\033[K") == 0) << shown.substr(0, at + 8);
  }
  EXPECT_EQ(links, 12);
}

TEST_F(CliAgainstDemo, EachLineIsWrittenOutAsSoonAsItIsKnown) {
  FlushRecorder recorder;
  std::ostream out(&recorder);
  std::istringstream in;
  std::ostringstream err;
  ASSERT_EQ(RunCli({"--config", config_, "example.com/s"}, in, out, err, TestEnvironment()), 0);
  const std::vector<std::string> lines = Lines(recorder.str());
  ASSERT_EQ(lines.size(), 12u);
  // One flush per line, each holding the lines so far.
  ASSERT_EQ(recorder.snapshots.size(), 12u);
  for (std::size_t n = 0; n < 12; ++n) {
    EXPECT_EQ(Lines(recorder.snapshots[n]).size(), n + 1);
  }
}

TEST_F(CliAgainstDemo, EachInputLineRunsBeforeTheNextIsRead) {
  for (const bool failAtEnd : {false, true}) {
    SCOPED_TRACE(failAtEnd ? "the read fails at the end" : "the input ends");
    std::ostringstream out, err;
    LinePerRead input({"example.com/one\n", "example.com/two\n"}, out, failAtEnd);
    std::istream in(&input);
    const int status = RunCli({"--config", config_, "--json"}, in, out, err, TestEnvironment());
    // Reads: line one, line two, then the end (or the failure).
    ASSERT_EQ(input.outputBeforeRead.size(), 3u);
    EXPECT_EQ(input.outputBeforeRead[0], 0u);
    EXPECT_EQ(out.str().substr(0, input.outputBeforeRead[1]).find('\n'),
              input.outputBeforeRead[1] - 1)
        << "the first object is out before the second line is read";
    EXPECT_EQ(Lines(out.str()).size(), 2u);
    EXPECT_EQ(status, failAtEnd ? 3 : 0);
    EXPECT_EQ(err.str(), failAtEnd ? "brevimo-cli: cannot read standard input\n" : "") << err.str();
  }
}

TEST_F(CliAgainstDemo, AWriteErrorStopsAtOnceWithStatusThree) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--config", config_, "a.example", "b.example"},
        {"--config", config_, "--jobs", "2", "a.example", "b.example", "c.example"},
        {"--config", config_, "--json", "a.example"},
        {"--help"},
        {"--version"}}) {
    SCOPED_TRACE(args.back());
    FullDisk full;
    std::ostream out(&full);
    std::istringstream in;
    std::ostringstream err;
    EXPECT_EQ(RunCli(args, in, out, err, TestEnvironment()), 3);
    EXPECT_EQ(err.str(), "brevimo-cli: cannot write to standard output\n");
  }
}

// --jobs: several addresses at once, yet each address's lines together, in input order, and the
// same messages as one at a time; links replaced by "LINK", the rest must be byte for byte equal.
TEST_F(CliAgainstDemo, JobsKeepEachAddressTogetherAndInInputOrder) {
  std::string input;
  std::vector<std::string> addresses;
  for (int i = 0; i < 9; ++i) {
    addresses.push_back("example.com/" + std::to_string(i) + "?x=" + std::string(i, 'y'));
    input += addresses.back() + "\n";
    if (i == 4) input += "\xff not UTF-8\n";
  }
  const std::regex link(R"(http://127\.0\.0\.1:\d+/\w+)");
  for (const char* mode : {"--verbose", "--raw", "--json"}) {
    SCOPED_TRACE(mode);
    const CliResult one = Cli({"--config", config_, mode}, input);
    const CliResult four = Cli({"--config", config_, mode, "--jobs", "4", "--parallel"}, input);
    EXPECT_EQ(four.status, 1);  // the line that is not UTF-8
    EXPECT_EQ(std::regex_replace(four.out, link, "LINK"),
              std::regex_replace(one.out, link, "LINK"));
    EXPECT_EQ(std::regex_replace(four.err, link, "LINK"),
              std::regex_replace(one.err, link, "LINK"));
  }
  const CliResult text = Cli({"--config", config_, "--jobs", "3"}, input);
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 13u * addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_EQ(lines[13 * i], "# " + addresses[i]);
    ExpectTwelveWorkingLinks({lines.begin() + 13 * i + 1, lines.begin() + 13 * (i + 1)},
                             addresses[i]);
  }
  EXPECT_EQ(Cli({"--jobs", "0", "a.example"}).status, 2);
}

// The shipped public services, pointed at their stand-ins: a rate-limited service counts as
// "rate limited" in the summary whatever wait it names; --json keeps the whole reason.
TEST_F(CliAgainstDemo, RateLimitedServicesAreCountedAlike) {
  std::ifstream file(BREVIMO_PUBLIC_INI, std::ios::binary);
  std::ostringstream ini;
  ini << file.rdbuf();
  const std::string config =
      dir_->Write("public.ini", PointAtPublicStandIns(ini.str(), demo_->PortBase()));
  const CliResult text = Cli({"--config", config, "--timeout", "5", "ratelimit.example/a"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "brevimo-cli: no link for 'ratelimit.example/a': 7 rate limited\n");
  const CliResult json =
      Cli({"--config", config, "--timeout", "5", "--json", "ratelimit.example/a"});
  const std::string spoo = R"j({"service": 6, "reason": "rate limited", "name": "spoo-me"})j";
  EXPECT_NE(json.out.find(spoo), std::string::npos) << json.out;
}

// Eleven services answer an error page, Service 7 a UTF-8 link (labelled as such) or, without
// `sevenLinks`, the same error page.
struct ScriptedServices {
  test::ScriptedServer seven{[](test::ScriptedConnection& c) {
    c.Send(test::CannedResponse(200, "Content-Type: text/plain; charset=utf-8\r\n",
                                "http://短.example/7"));
  }};
  test::ScriptedServer down{[](test::ScriptedConnection& c) {
    c.Send(test::CannedResponse(500, "Content-Type: text/plain\r\n", "nothing here"));
  }};
  TempDir dir;

  std::string Config(bool sevenLinks) {
    std::map<int, int> ports;
    for (int n = 1; n <= 12; ++n) ports[n] = down.port();
    if (sevenLinks) ports[7] = seven.port();
    return ConfigWith(dir, ports, false);  // its links are on made-up hosts
  }
};

std::string Failures(int linkService) {
  std::string text;
  for (int n = 1; n <= 12; ++n) {
    if (n == linkService) continue;
    text += std::string(text.empty() ? "" : ", ") + "{\"service\": " + std::to_string(n) +
            ", \"reason\": \"" + (n == 2 || n == 7 ? "error status" : "no match") +
            "\", \"name\": \"" + std::to_string(n) + "\"}";
  }
  return text;
}

TEST(Cli, ScriptedAnswersInEveryFormat) {
  ScriptedServices services;
  ASSERT_TRUE(services.seven.ok() && services.down.ok());
  const std::string config = services.Config(true);
  const std::string link = "http://短.example/7";
  const std::string rawLink = "http://" + Utf8ToCp936("短") + ".example/7\r\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"a.example"}, link + "\n", ""},
      {{"a.example", "b.example"}, "# a.example\n" + link + "\n# b.example\n" + link + "\n", ""},
      // Runs of raw output are kept apart by an empty line.
      {{"--raw", "a.example"}, rawLink, ""},
      {{"--raw", "a.example", "b.example", "c.example"},
       rawLink + "\r\n" + rawLink + "\r\n" + rawLink,
       ""},
      {{"--json", "a\"b"},
       "{\"address\": \"a\\\"b\", \"links\": [{\"service\": 7, \"link\": \"" + link +
           "\", \"name\": \"7\"}], \"failures\": [" + Failures(7) + "]}\n",
       ""},
      {{"--verbose", "a.example"},
       link + "\n",
       "service 1: no match (HTTP 500)\nservice 2: error status (HTTP 500)\n"
       "service 3: no match (HTTP 500)\nservice 4: no match (HTTP 500)\n"
       "service 5: no match (HTTP 500)\nservice 6: no match (HTTP 500)\n"
       "service 7: link " +
           link +
           " (HTTP 200)\nservice 8: no match (HTTP 500)\nservice 9: no match (HTTP 500)\n"
           "service 10: no match (HTTP 500)\nservice 11: no match (HTTP 500)\n"
           "service 12: no match (HTTP 500)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--config", config};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front());
    const CliResult result = Cli(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// Two services of the user's own: a JSON link with a character that code page 936 lacks (JSON is
// UTF-8 whatever the charset its answer names, and its escapes spell characters too), and a link
// between markers in an answer without a charset, code page 936. Every UTF-8 output shows both as
// they are; --raw writes code page 936, with "?" for the first.
TEST(Cli, EachOutputConvertsTheLinkOnceIntoItsEncoding) {
  test::ScriptedServer server([](test::ScriptedConnection& c) {
    if (c.request().requestLine.starts_with("GET /j")) {
      c.Send(test::CannedResponse(200, "Content-Type: application/json; charset=iso-8859-1\r\n",
                                  R"({"u": "http://s.example/😀\ud83d\ude00\u00e9"})"));
    } else {
      c.Send(
          test::CannedResponse(200, "Content-Type: text/html\r\n", "[http://s.example/\xD6\xD0]"));
    }
  });
  ASSERT_TRUE(server.ok());
  TempDir dir;
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string config = dir.Write(
      "mixed.ini", "[service.j]\nurl = " + origin + "/j?u={url}\njson = /u\n" +
                       "[service.m]\nurl = " + origin + "/m?u={url}\nleft = [\nright = ]\n" +
                       "[services]\nask = j m\n" + "[run]\ncheck = no\n");
  const std::string json =
      "{\"address\": \"a.example\", \"links\": [{\"service\": 1, \"link\": "
      "\"http://s.example/😀😀é\", \"name\": \"j\"}, {\"service\": 2, \"link\": "
      "\"http://s.example/中\", \"name\": \"m\"}], \"failures\": []}\n";
  const struct {
    std::vector<std::string> args;
    bool terminal;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, false, "http://s.example/😀😀é\nhttp://s.example/中\n", ""},
      {{}, true, "http://s.example/😀😀é\nhttp://s.example/中\n", ""},
      {{"--raw"}, false, "http://s.example/??\xA8\xA6\r\nhttp://s.example/\xD6\xD0\r\n", ""},
      {{"--json"}, false, json, ""},
      {{"--verbose"},
       false,
       "http://s.example/😀😀é\nhttp://s.example/中\n",
       "service 1 (j): link http://s.example/😀😀é (HTTP 200)\n"
       "service 2 (m): link http://s.example/中 (HTTP 200)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--config", config};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("a.example");
    SCOPED_TRACE(args[2] + (c.terminal ? " on a terminal" : ""));
    const CliResult result = Cli(args, "", c.terminal);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    if (!c.terminal) {
      EXPECT_EQ(result.err, c.err);
    }
  }
  const CliResult check = Cli({"--config", config, "--check-services"});
  EXPECT_EQ(check.status, 0) << check.err;
  const std::vector<std::string> lines = Lines(check.out);
  ASSERT_EQ(lines.size(), 2u) << check.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("^j  ok  http://s.example/😀😀é  [0-9]+ ms$")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("^m  ok  http://s.example/中  [0-9]+ ms$")))
      << lines[1];
}

TEST(Cli, AnAddressWithoutAnyLineSaysWhyAndGivesStatusOne) {
  ScriptedServices services;
  ASSERT_TRUE(services.down.ok());
  const std::string config = services.Config(false);
  const std::string summary = "brevimo-cli: no link for 'a.example': 10 no match, 2 error status\n";
  const CliResult text = Cli({"--config", config, "a.example"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, summary);
  const CliResult json = Cli({"--config", config, "--json", "a.example"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out,
            "{\"address\": \"a.example\", \"links\": [], \"failures\": [" + Failures(0) + "]}\n");
  EXPECT_EQ(json.err, summary);
  // Control bytes of the address are shown escaped; the progress display is wiped first.
  const CliResult terminal = Cli({"--config", config, "a\x1b]0;x\x07.example"}, "", true);
  EXPECT_TRUE(terminal.err.ends_with(
      "\r\033[Kbrevimo-cli: no link for 'a\\x1b]0;x\\x07.example': 10 no match, 2 error status\n"))
      << terminal.err;

  // Services that cannot be reached: the request's own reason.
  TempDir dir;
  const CliResult down = Cli({"--config", ConfigWith(dir, {}), "--timeout", "2", "b.example"});
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.err, "brevimo-cli: no link for 'b.example': 12 connect refused\n");
}

TEST(Cli, InputLinesThatCannotBeAddressesAreSkipped) {
  ScriptedServices services;
  ASSERT_TRUE(services.down.ok());
  const std::string config = services.Config(false);
  const std::string mib(std::size_t{1} << 20, 'm');
  const std::string input =
      "\xEF\xBB\xBF"
      "a.example\r\n"        // byte-order mark, CR LF
      " \t\r\n\n"            // blank lines
      "b\xC0\xAF.example\n"  // not UTF-8 (an overlong '/')
      + mib + "m\n"          // over 1 MiB
      + mib +
      "\n"          // exactly 1 MiB
      "c.example";  // no line end
  const CliResult result = Cli({"--config", config, "--timeout", "5"}, input);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "# a.example\n# " + mib + "\n# c.example\n");
  // The 1 MiB address is too long for a GET request: its reasons differ.
  const std::vector<std::string> err = Lines(result.err);
  ASSERT_EQ(err.size(), 5u) << result.err;
  const std::string reasons = "': 10 no match, 2 error status";
  EXPECT_EQ(err[0], "brevimo-cli: no link for 'a.example" + reasons);
  EXPECT_EQ(err[1], "brevimo-cli: line 4 is not valid UTF-8; skipped");
  EXPECT_EQ(err[2], "brevimo-cli: line 5 is longer than 1 MiB; skipped");
  EXPECT_TRUE(err[3].starts_with("brevimo-cli: no link for '" + mib.substr(0, 200) + "...': "));
  EXPECT_EQ(err[4], "brevimo-cli: no link for 'c.example" + reasons);
}

// Escaping and checking UTF-8 are text/utf8.h's, tested in tests/text.
TEST(Cli, TextHelpers) { EXPECT_EQ(Label("中文中文", 7), "中文..."); }

TEST(Cli, UsageAndSettingsErrorsGiveStatusTwo) {
  TempDir dir;
  const std::string bad = dir.Write("bad.ini", "[service1]\nhost = a\n[extra]\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--raw", "--json", "x"}, "brevimo-cli: --raw and --json cannot be used together\n"},
      {{"--timeout", "0", "x"}, "brevimo-cli: --timeout needs a number of seconds above 0"},
      {{"--timeout", "soon", "x"}, "brevimo-cli: Could not convert: --timeout = soon"},
      {{"--colour", "x"}, "brevimo-cli: The following argument was not expected: --colour"},
      {{"a.example", "b\xFF"}, "brevimo-cli: address 2 is not valid UTF-8\n"},
      // An empty address would ask every service for nothing.
      {{"a.example", " \t\u3000"}, "brevimo-cli: address 2 is empty\n"},
      {{""}, "brevimo-cli: address 1 is empty\n"},
      {{"--config", dir.Write("", "") + "/absent.ini", "x"}, "absent.ini: no such file"},
      {{"--config", bad, "x"}, "brevimo-cli: " + bad + ":3: unknown section [extra]\n"},
      {{"--qr", "--raw", "x"}, "brevimo-cli: --qr draws in text output: it cannot be used with"},
      {{"--qr", "--json", "x"}, "brevimo-cli: --qr draws in text output: it cannot be used with"},
      {{"--qr", "x"}, "brevimo-cli: --qr draws on a terminal: standard output is not one\n"},
      {{"--qr-dir", dir.Write("", "") + "/q", "--expand", "x"},
       "brevimo-cli: --qr and --qr-dir go with shortening"},
      {{"--qr-dir", "", "x"}, "brevimo-cli: --qr-dir needs a folder\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const CliResult result = Cli(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

// The settings file's name is UTF-8 on every platform: on Windows the name RunCli gets is
// converted to the UTF-16 name of the file, not read in the ANSI code page.
TEST(Cli, ConfigFileNamesAreUtf8) {
  TempDir dir;
  const std::string file = dir.Write("设置 ☃.ini", "[services]\nask = 3 1\n");
  const CliResult named = Cli({"--config", file, "--list-services"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(Lines(named.out).size(), 3u);  // the settings line, then the two services
  const CliResult absent = Cli({"--config", dir.Write("", "") + "/缺.ini", "x"});
  EXPECT_EQ(absent.status, 2);
  EXPECT_TRUE(absent.err.ends_with("/缺.ini: no such file\n")) << absent.err;
#ifdef _WIN32
  // Bytes that are not UTF-8 (a lone surrogate, as wmain passes it on) name no Windows file.
  const CliResult lone = Cli({"--config", "a\xED\xA0\x80.ini", "--list-services"});
  EXPECT_EQ(lone.status, 2);
  EXPECT_EQ(lone.err, "brevimo-cli: --config FILE is not valid UTF-8\nTry 'brevimo-cli --help'.\n");
#else
  // A Linux file name is bytes, UTF-8 or not.
  const std::string bytes = dir.Write("\xFF.ini", "[services]\nask = 2\n");
  EXPECT_EQ(Cli({"--config", bytes, "--list-services"}).status, 0);
#endif
}

// A settings file that asks a service of the user's own (the scripted Service 7 answer, under
// another path), then the built-in Service 7, then Service 2.
std::string UserServiceConfig(ScriptedServices& services) {
  const std::string port7 = std::to_string(services.seven.port());
  return services.dir.Write(
      "user.ini", "[service7]\nhost = 127.0.0.1:" + port7 +
                      "\n[service2]\nhost = 127.0.0.1:" + std::to_string(services.down.port()) +
                      "\n[service.mine]\nmethod = POST\n"
                      "url = http://127.0.0.1:" +
                      port7 +
                      "/mine?x=1\nbody = u={url}\n"
                      "prefix =\n[services]\nask = mine 7 2\n[run]\ncheck = no\n");
}

TEST(Cli, ListServicesPrintsWhatARunAsks) {
  const CliResult builtIn = Cli({"--list-services"});
  EXPECT_EQ(builtIn.status, 0);
  EXPECT_EQ(builtIn.err, "");
  const std::vector<std::string> lines = Lines(builtIn.out);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "# settings: built-in");
  EXPECT_EQ(lines[1], " 1  1   POST  http://127.0.0.1:18081");
  EXPECT_EQ(lines[2],
            " 2  2   GET   http://127.0.0.1:18082/addplain?cloak=0&url={address}&d="
            "short.example.com");
  EXPECT_EQ(lines[12],
            "12  12  GET   http://127.0.0.1:18092/index.php?url={address}&alias=&x=58&y=35");

  ScriptedServices services;
  const std::string port7 = std::to_string(services.seven.port());
  const std::string config = UserServiceConfig(services);
  const CliResult user = Cli({"--config", config, "--list-services"});
  EXPECT_EQ(user.status, 0);
  EXPECT_EQ(user.out,
            "# settings: " + config + "\n" + "1  mine  POST  http://127.0.0.1:" + port7 +
                "/mine?x=1\n" + "2  7     POST  http://127.0.0.1:" + port7 + "/short/\n" +
                "3  2     GET   http://127.0.0.1:" + std::to_string(services.down.port()) +
                "/addplain?cloak=0&url={address}&d=short.example.com\n");
}

// The settings in force are the first found of --config, the user's file and the installed
// public services file; the built-in values when there is none of them.
// The words of a line, split at spaces.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(Cli, SettingsComeFromTheFirstFileFound) {
  TempDir dir;
  const std::string named = dir.Write("named.ini", "[services]\nask = 1\n");
  const std::string user = dir.Write("user.ini", "[services]\nask = 2\n");
  const std::string installed = dir.Write("installed.ini", "[services]\nask = 3\n");
  const std::string none = dir.Write("", "") + "/none.ini";
  struct Case {
    std::string config, user, installed;
    std::string settingsLine;  // what --list-services says first
    std::string firstService;  // the number of the one service asked; "1" for the built-in twelve
  };
  const Case cases[] = {
      {named, user, installed, named, "1"},  {named, none, none, named, "1"},
      {"", user, installed, user, "2"},      {"", user, none, user, "2"},
      {"", none, installed, installed, "3"}, {"", none, none, "built-in", "1"},
      {"", "", installed, installed, "3"},  // no user file can be named (no HOME)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config + " | " + c.user + " | " + c.installed);
    CliEnvironment environment = TestEnvironment();
    environment.defaultSettingsPath = std::u8string(c.user.begin(), c.user.end());
    environment.installedSettingsPath = std::u8string(c.installed.begin(), c.installed.end());
    std::vector<std::string> args = {"--list-services"};
    if (!c.config.empty()) args = {"--config", c.config, "--list-services"};
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(RunCli(args, in, out, err, environment), 0) << err.str();
    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "# settings: " + c.settingsLine);
    const std::vector<std::string> columns = Words(lines[1]);
    ASSERT_GE(columns.size(), 2u) << lines[1];
    EXPECT_EQ(columns[0], "1");
    EXPECT_EQ(columns[1], c.firstService);
  }
  // A user file that is there but broken is reported, not passed over for the installed one.
  CliEnvironment broken = TestEnvironment();
  const std::string bad = dir.Write("bad.ini", "[nonsense]\n");
  broken.defaultSettingsPath = std::u8string(bad.begin(), bad.end());
  broken.installedSettingsPath = std::u8string(installed.begin(), installed.end());
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(RunCli({"--list-services"}, in, out, err, broken), 2);
  EXPECT_EQ(err.str(), "brevimo-cli: " + bad + ":1: unknown section [nonsense]\n");
}

// The services `ask` names are asked in its order; --json and --verbose give each its position
// and name.
TEST(Cli, AskOrderAndNamesReachEveryFormat) {
  ScriptedServices services;
  ASSERT_TRUE(services.seven.ok() && services.down.ok());
  const std::string config = UserServiceConfig(services);
  const std::string link = "http://短.example/7";

  const CliResult text = Cli({"--config", config, "a.example"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, link + "\n" + link + "\n");

  const CliResult json = Cli({"--config", config, "--json", "a.example"});
  EXPECT_EQ(json.out, "{\"address\": \"a.example\", \"links\": [{\"service\": 1, \"link\": \"" +
                          link + "\", \"name\": \"mine\"}, {\"service\": 2, \"link\": \"" + link +
                          "\", \"name\": \"7\"}], \"failures\": [{\"service\": 3, \"reason\": "
                          "\"error status\", \"name\": \"2\"}]}\n");

  const CliResult verbose = Cli({"--config", config, "--verbose", "a.example"});
  EXPECT_EQ(verbose.err, "service 1 (mine): link " + link + " (HTTP 200)\nservice 2 (7): link " +
                             link + " (HTTP 200)\nservice 3 (2): error status (HTTP 500)\n");

  // The user's service sent its own request: its path and the {url} body.
  bool sawMine = false;
  for (const test::RecordedRequest& request : services.seven.Requests()) {
    if (request.requestLine != "POST /mine?x=1 HTTP/1.1") continue;
    sawMine = true;
    EXPECT_EQ(request.body, "u=http%3A%2F%2Fa.example");
  }
  EXPECT_TRUE(sawMine);
}

// --check-services asks every service at once with the test address and says for each whether
// it gave a link; the exit status says whether all did.
TEST(Cli, CheckServicesSaysWhichServicesGiveALink) {
  ScriptedServices services;
  ASSERT_TRUE(services.seven.ok() && services.down.ok());
  const std::string config = UserServiceConfig(services);
  const std::string link = "http://短.example/7";

  const CliResult text = Cli({"--config", config, "--check-services"});
  EXPECT_EQ(text.status, 1) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 3u) << text.out;
  const std::regex ok("^(mine|7)  ok  " + link + "  [0-9]+ ms$");
  EXPECT_TRUE(std::regex_match(lines[0], ok) && lines[0].starts_with("mine  ")) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], ok) && lines[1].starts_with("7  ")) << lines[1];
  EXPECT_EQ(lines[2], "2  failed  error status");
  bool sawCheck = false;
  for (const test::RecordedRequest& request : services.seven.Requests()) {
    sawCheck = sawCheck || request.body == "u=https://example.com/brevimo-check";
  }
  EXPECT_TRUE(sawCheck);

  const CliResult json = Cli({"--config", config, "--check-services", "--json"});
  EXPECT_EQ(json.status, 1);
  const std::vector<std::string> objects = Lines(json.out);
  ASSERT_EQ(objects.size(), 3u) << json.out;
  EXPECT_TRUE(std::regex_match(objects[0], std::regex("^\\{\"service\": 1, \"name\": \"mine\", "
                                                      "\"ok\": true, \"link\": \"" +
                                                      link + "\", \"ms\": [0-9]+\\}$")))
      << objects[0];
  EXPECT_EQ(objects[2],
            "{\"service\": 3, \"name\": \"2\", \"ok\": false, \"reason\": \"error status\"}");

  // Every service gives a link: status 0.
  const std::string allUp = services.dir.Write(
      "up.ini", "[service7]\nhost = 127.0.0.1:" + std::to_string(services.seven.port()) +
                    "\n[services]\nask = 7\n");
  EXPECT_EQ(Cli({"--config", allUp, "--check-services"}).status, 0);
  // It takes no address.
  EXPECT_EQ(Cli({"--config", allUp, "--check-services", "a.example"}).status, 2);
}

// [net] proxy sends every request through the proxy, which is asked for the service's own URL.
TEST(Cli, TheSettingsProxyCarriesEveryRequest) {
  if (test::RunningUnderWine()) GTEST_SKIP() << "Wine ignores WINHTTP_OPTION_PROXY on a request";
  test::ScriptedServer proxy{[](test::ScriptedConnection& c) {
    c.Send(test::CannedResponse(200, "", "http://s.example/via-proxy"));
  }};
  TempDir dir;
  const std::string config =
      dir.Write("proxy.ini", "[net]\nproxy = " + proxy.Url("") +
                                 "\n[service.mine]\nurl = http://shortener.invalid/api?u={url}\n"
                                 "[services]\nask = mine\n[run]\ncheck = no\n");
  const CliResult result = Cli({"--config", config, "a.example"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "http://s.example/via-proxy\n");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].requestLine,
            "GET http://shortener.invalid/api?u=http%3A%2F%2Fa.example HTTP/1.1");
}

// A key from [secrets] goes into the request only: no output of any mode shows it, even where
// the service echoes it back (in its link, in a rate-limit wait), nor a settings error.
TEST(Cli, KeysNeverShowInAnyOutput) {
  const std::string key = "s3cr3t-VALUE";
  test::ScriptedServer echoes{[&key](test::ScriptedConnection& c) {
    c.Send(test::CannedResponse(200, "Content-Type: text/plain\r\n", "https://s.example/" + key));
  }};
  test::ScriptedServer limits{[&key](test::ScriptedConnection& c) {
    c.Send(test::CannedResponse(429, "Retry-After: " + key + "\r\n", "slow down " + key));
  }};
  ASSERT_TRUE(echoes.ok() && limits.ok());
  TempDir dir;
  const std::string services =
      "[service.echo]\nmethod = PUT\nurl = http://127.0.0.1:" + std::to_string(echoes.port()) +
      "/new?k={secret:KEY}\nheader = Authorization: Bearer {secret:KEY}\n"
      "contentType = application/json\nbody = {\"url\": \"{url}\", \"key\": \"{secret:KEY}\"}\n"
      "[service.slow]\nurl = http://127.0.0.1:" +
      std::to_string(limits.port()) + "/?k={secret:KEY}\n[services]\nask = echo slow\n" +
      "[run]\ncheck = no\n";
  const std::string config = dir.Write("keyed.ini", services + "[secrets]\nKEY = " + key + "\n");
  const std::string broken =
      dir.Write("broken.ini", services + "[secrets]\nKEY = " + key + "\x01\n");
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--config", config, "--list-services"}, 0},
      {{"--config", config, "example.com/a"}, 0},
      {{"--config", config, "--verbose", "example.com/a"}, 0},
      {{"--config", config, "--json", "example.com/a"}, 0},
      {{"--config", config, "--raw", "example.com/a"}, 0},
      {{"--config", config, "--check-services"}, 1},
      {{"--config", broken, "example.com/a"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    const CliResult result = Cli(c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out.find(key), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(key), std::string::npos) << result.err;
    EXPECT_NE((result.out + result.err).find(c.status == 2 ? "[secrets] KEY" : "{secret:KEY}"),
              std::string::npos)
        << result.out << result.err;
  }
  // The key did go out.
  const std::vector<test::RecordedRequest> requests = echoes.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + key);
}

// Each address's run goes into the history as the object --json prints, with its time and
// source first; --no-history and [history] keep = no record nothing; a history that cannot be
// written is told once and changes neither the output nor the status.
TEST(Cli, EachAddressIsRecordedInTheHistory) {
  test::ScriptedServer server{[](test::ScriptedConnection& c) {
    c.Send(test::CannedResponse(200, "Content-Type: text/plain\r\n", "https://s.example/x"));
  }};
  ASSERT_TRUE(server.ok());
  TempDir dir;
  const std::string services =
      "[service.s]\nurl = http://127.0.0.1:" + std::to_string(server.port()) +
      "/?u={url}\n[services]\nask = s\n[run]\ncheck = no\n";
  const std::string config = dir.Write("s.ini", services);
  const std::string quiet = dir.Write("quiet.ini", services + "[history]\nkeep = no\n");
  const std::filesystem::path file = dir.path() / "state" / "history.jsonl";
  const auto run = [&](std::vector<std::string> args, const std::filesystem::path& history) {
    CliEnvironment environment = TestEnvironment();
    environment.historyPath = history;
    std::istringstream in;
    std::ostringstream out, err;
    const int status = RunCli(args, in, out, err, environment);
    return CliResult{status, out.str(), err.str()};
  };
  const auto entries = [&] {
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  };

  const CliResult json = run({"--config", config, "--json", "a.example/1", "b.example/2"}, file);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(run({"--config", config, "c.example/3"}, file).out, "https://s.example/x\n");
  const std::vector<nlohmann::json> recorded = entries();
  ASSERT_EQ(recorded.size(), 3u);
  const std::vector<std::string> printed = Lines(json.out);
  ASSERT_EQ(printed.size(), 2u);
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    nlohmann::json entry = recorded[i];
    EXPECT_EQ(entry["source"], "cli");
    EXPECT_TRUE(std::regex_match(entry["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << entry["time"];
    entry.erase("time");
    entry.erase("source");
    if (i < 2) {
      EXPECT_EQ(entry, nlohmann::json::parse(printed[i]));
    }
  }
  EXPECT_EQ(recorded[2]["address"], "c.example/3");
  EXPECT_EQ(recorded[2]["links"][0]["link"], "https://s.example/x");
  {
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_TRUE(first.starts_with(R"({"time": ")")) << first;
  }

  EXPECT_EQ(run({"--config", config, "--no-history", "d.example"}, file).status, 0);
  EXPECT_EQ(run({"--config", quiet, "e.example"}, file).status, 0);
  EXPECT_EQ(entries().size(), 3u);

  dir.Write("blocked", "a file where the history's folder should be");
  const CliResult blocked =
      run({"--config", config, "f.example", "g.example"}, dir.path() / "blocked" / "h.jsonl");
  EXPECT_EQ(blocked.status, 0);
  EXPECT_EQ(blocked.out, "# f.example\nhttps://s.example/x\n# g.example\nhttps://s.example/x\n");
  EXPECT_EQ(Lines(blocked.err).size(), 1u) << blocked.err;
  EXPECT_TRUE(blocked.err.starts_with("brevimo-cli: cannot ")) << blocked.err;
  EXPECT_NE(blocked.err.find("h.jsonl"), std::string::npos) << blocked.err;
}

// A history of three entries and a torn last line, as the history modes read it.
class HistoryModes : public ::testing::Test {
 protected:
  void SetUp() override {
    Record("2026-12-01T08:00:00Z", R"({"address": "Example.com/Old", "links": [{"service": 1, )"
                                   R"("link": "https://is.gd/AbC", "name": "isgd"}]})");
    Record("2026-12-10T09:30:00Z",
           R"({"address": "news.example/中文", "links": [{"service": 2, "link": )"
           R"("https://v.gd/x", "name": "vgd", "verified": false, "check": "preview page"}, )"
           R"({"service": 3, "link": "https://t.example/y", "name": "t", "verified": true}]})");
    Record("2026-12-18T11:02:03Z", R"({"address": "last.example", "links": []})");
    std::ofstream(file_, std::ios::binary | std::ios::app) << R"({"time": "2026-12-19T00:0)";
  }
  void Record(const std::string& time, const std::string& object) {
    ASSERT_TRUE(HistoryFile(file_).Append(HistoryLine(object, time, "cli"), 1000));
  }
  CliResult Run(std::vector<std::string> args) const {
    CliEnvironment environment = TestEnvironment();
    environment.historyPath = file_;
    std::istringstream in;
    std::ostringstream out, err;
    const int status = RunCli(args, in, out, err, environment);
    return {status, out.str(), err.str()};
  }
  std::vector<std::string> StoredLines() const {
    std::ifstream in(file_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "state" / "history.jsonl";
};

TEST_F(HistoryModes, ListsNewestFirstInTextAndAsStoredInJson) {
  const CliResult text = Run({"--history"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "2026-12-18T11:02:03Z  last.example\n"
            "2026-12-10T09:30:00Z  news.example/中文\n"
            "  vgd  https://v.gd/x  (preview page)\n"
            "  t  https://t.example/y\n"
            "2026-12-01T08:00:00Z  Example.com/Old\n"
            "  isgd  https://is.gd/AbC\n");
  const std::vector<std::string> stored = StoredLines();
  ASSERT_EQ(stored.size(), 4u);  // the torn line included
  const CliResult json = Run({"--history", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, stored[2] + "\n" + stored[1] + "\n" + stored[0] + "\n");
}

TEST_F(HistoryModes, SearchAndSincePickEntries) {
  // Recorded last, so listed first: the file's order is the order of recording.
  Record("2026-12-05T00:00:00Z", R"({"address": "say \"hi\".example", "links": []})");
  const struct {
    std::vector<std::string> args;
    std::string addresses;  // those listed, newest first
  } cases[] = {
      {{"--search", "EXAMPLE.COM/old"}, "Example.com/Old"},
      {{"--search", "is.gd/abc"}, "Example.com/Old"},  // a link, either case
      {{"--search", "中文"}, "news.example/中文"},
      {{"--search", "T.EXAMPLE/Y"}, "news.example/中文"},
      {{"--search", "isgd"}, ""},  // a service's name is not searched
      {{"--since", "2026-12-10"}, "last.example news.example/中文"},
      {{"--since", "2026-12-19"}, ""},
      {{"--search", "\"HI\""}, "say \"hi\".example"},  // a quote, escaped in the file
      {{"--since", "2026-12-02", "--search", "example"},
       "say \"hi\".example last.example news.example/中文"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--history");
    args.push_back("--json");
    const CliResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string addresses;
    for (const std::string& line : Lines(result.out)) {
      if (!addresses.empty()) addresses += ' ';
      addresses += nlohmann::json::parse(line)["address"].get<std::string>();
    }
    EXPECT_EQ(addresses, c.addresses) << c.args[0] << " " << c.args[1];
  }
}

TEST_F(HistoryModes, CommandLinesThatCannotBeUsed) {
  const std::vector<std::string> refused[] = {
      {"--history", "--since", "2026-13-01"},
      {"--history", "--since", "2026-02-30"},
      {"--history", "--since", "18.12.2026"},
      {"--history", "a.example"},
      {"--history", "--raw"},
      {"--history", "--history-clear"},
      {"--history-csv", "x.csv", "--json"},
      {"--history-recheck", "--no-check"},
      {"--history-clear", "--search", "x"},
      {"--history", "--expand"},
      {"--search", "x", "a.example"},
  };
  for (const auto& args : refused) {
    const CliResult result = Run(args);
    EXPECT_EQ(result.status, 2) << args[0] << " " << args[1];
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  EXPECT_EQ(StoredLines().size(), 4u);
  const CliResult nowhere = Cli({"--history"});  // TestEnvironment keeps no history
  EXPECT_EQ(nowhere.status, 3);
  EXPECT_TRUE(nowhere.err.starts_with("brevimo-cli: no history")) << nowhere.err;
}

// The CSV file read back by Python's csv module: quoting, line breaks and CJK survive, the
// byte-order mark and CR LF are there; then --history-clear empties the history.
TEST_F(HistoryModes, CsvReadsBackAndClearEmpties) {
  Record("2026-12-18T12:00:00Z",
         R"({"address": "a.example/?q=1,2&s=\"x\"\nline 2 中文", "links": [{"service": 1, )"
         R"("link": "https://s.example/q,\"1\"", "name": "s,1", "verified": true}, )"
         R"({"service": 2, "link": "https://s.example/2", "name": "短"}]})");
  const std::string csv = Utf8(dir_.path() / "links.csv");
  const CliResult written = Run({"--history-csv", csv, "--search", "example"});
  ASSERT_EQ(written.status, 0) << written.err;
  std::string bytes;
  {
    std::ifstream in(dir_.path() / "links.csv", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBFtime,address,service,link,verified\r\n")) << bytes;
  const CliResult toOutput = Run({"--history-csv", "-", "--search", "example"});
  EXPECT_EQ(toOutput.out, bytes);
#ifndef _WIN32
  const std::string script = dir_.Write("read.py",
                                        "import csv, json, sys\n"
                                        "with open(sys.argv[1], newline='', encoding='utf-8-sig') "
                                        "as f:\n"
                                        "    rows = list(csv.reader(f))\n"
                                        "json.dump(rows, open(sys.argv[2], 'w'))\n");
  const std::string rowsFile = Utf8(dir_.path() / "rows.json");
  ASSERT_EQ(std::system(("python3 '" + script + "' '" + csv + "' '" + rowsFile + "'").c_str()), 0);
  std::ifstream rowsIn(rowsFile);
  const nlohmann::json rows = nlohmann::json::parse(rowsIn);
  const nlohmann::json expected = {
      {"time", "address", "service", "link", "verified"},
      {"2026-12-18T12:00:00Z", "a.example/?q=1,2&s=\"x\"\nline 2 中文", "s,1",
       "https://s.example/q,\"1\"", "yes"},
      {"2026-12-18T12:00:00Z", "a.example/?q=1,2&s=\"x\"\nline 2 中文", "短", "https://s.example/2",
       ""},
      {"2026-12-10T09:30:00Z", "news.example/中文", "vgd", "https://v.gd/x", "no"},
      {"2026-12-10T09:30:00Z", "news.example/中文", "t", "https://t.example/y", "yes"},
      {"2026-12-01T08:00:00Z", "Example.com/Old", "isgd", "https://is.gd/AbC", ""},
  };
  EXPECT_EQ(rows, expected);
#endif

  const CliResult cleared = Run({"--history-clear"});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "");
  EXPECT_EQ(std::filesystem::file_size(file_), 0u);
  EXPECT_EQ(Run({"--history"}).out, "");
}

// --history-recheck against a loopback server whose link /b leads elsewhere since it was
// recorded: reported, status 1, the outcomes recorded, an entry the search leaves out untouched
// and an entry appended during the checks kept.
TEST_F(HistoryModes, RecheckReportsLinksThatLeadElsewhereAndRecordsIt) {
  std::atomic<bool> appended{false};
  test::ScriptedServer server{[&](test::ScriptedConnection& c) {
    if (!appended.exchange(true)) {
      Record("2026-12-18T13:00:00Z", R"({"address": "meanwhile.example", "links": []})");
    }
    const std::string& line = c.request().requestLine;
    const char* location = line.find(" /b ") != std::string::npos   ? "https://elsewhere.example/"
                           : line.find(" /c ") != std::string::npos ? "https://other.example/ok"
                                                                    : "https://checked.example/x";
    c.Send(std::string("HTTP/1.1 301 Moved\r\nLocation: ") + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }};
  ASSERT_TRUE(server.ok());
  const std::string object = R"({"address": "https://checked.example/x", "links": [{"service": )"
                             R"(1, "link": ")" +
                             server.Url("/a") +
                             R"(", "name": "a", "verified": true}, {"service": )"
                             R"(2, "link": ")" +
                             server.Url("/b") + R"(", "name": "b", "verified": true}]})";
  Record("2026-12-18T12:00:00Z", object);
  const CliResult result = Run({"--history-recheck", "--search", "checked.example"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, "https://checked.example/x  b  " + server.Url("/b") +
                            "  leads elsewhere (elsewhere.example)\n");
  std::map<std::string, nlohmann::json> byAddress;
  for (const std::string& line : StoredLines()) {
    if (!line.starts_with("{\"time\": \"2026-12-19T00:0")) {  // the torn line went with the rewrite
      const nlohmann::json entry = nlohmann::json::parse(line);
      byAddress[entry["address"]] = entry;
      EXPECT_TRUE(line.starts_with(R"({"time": ")")) << line;
    }
  }
  ASSERT_EQ(byAddress.size(), 5u);
  const nlohmann::json& checked = byAddress["https://checked.example/x"];
  EXPECT_TRUE(checked.contains("rechecked"));
  EXPECT_EQ(checked["links"][0]["verified"], true);
  EXPECT_FALSE(checked["links"][0].contains("check"));
  EXPECT_EQ(checked["links"][1]["verified"], false);
  EXPECT_EQ(checked["links"][1]["check"], "leads elsewhere (elsewhere.example)");
  EXPECT_FALSE(byAddress["Example.com/Old"].contains("rechecked"));
  EXPECT_EQ(byAddress["meanwhile.example"]["time"], "2026-12-18T13:00:00Z");

  // Every link verified: status 0, nothing printed.
  Record("2026-12-18T14:00:00Z", R"({"address": "https://other.example/ok", "links": [{"service": )"
                                 R"(1, "link": ")" +
                                     server.Url("/c") + R"(", "name": "c"}]})");
  const CliResult verified = Run({"--history-recheck", "--search", "other.example"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "");
}

// The recheck asks several links at once, but never more than four of one server.
TEST_F(HistoryModes, RecheckAsksAtMostFourRequestsOfOneServerAtOnce) {
  std::atomic<int> asking{0}, most{0};
  test::ScriptedServer server{[&](test::ScriptedConnection& c) {
    const int now = ++asking;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    c.Sleep(std::chrono::milliseconds(150));
    --asking;
    c.Send(
        "HTTP/1.1 301 Moved\r\nLocation: https://checked.example/x\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n");
  }};
  ASSERT_TRUE(server.ok());
  nlohmann::json links = nlohmann::json::array();
  for (int i = 0; i < 12; ++i) {
    std::string path = "/";
    path += std::to_string(i);  // not "/" + ...: mingw's GCC 12 warns falsely about that
    links.push_back(
        {{"service", i + 1}, {"link", server.Url(path)}, {"name", std::to_string(i + 1)}});
  }
  Record("2026-12-18T12:00:00Z",
         nlohmann::json{{"address", "https://checked.example/x"}, {"links", links}}.dump());
  const CliResult result = Run({"--history-recheck", "--search", "checked.example"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(server.Requests().size(), 12u);
  EXPECT_GE(most.load(), 2);
  EXPECT_LE(most.load(), 4);
}

#ifndef _WIN32
// A settings file with [secrets] that others can read is warned about once, on standard error.
TEST(Cli, ASecretsFileOthersCanReadIsWarnedAbout) {
  TempDir dir;
  const std::string keyed = dir.Write(
      "keyed.ini", "[service.k]\nurl = http://127.0.0.1:1/?k={secret:K}\n[secrets]\nK = v\n");
  const std::string plain = dir.Write("plain.ini", "[run]\ncheck = no\n");
  const std::string warning = "brevimo-cli: warning: " + keyed +
                              " can be read by others and holds [secrets]: chmod 600 " + keyed +
                              "\n";
  const struct {
    std::string file;
    std::filesystem::perms perms;
    std::string err;
  } cases[] = {
      {keyed, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ""},
      {keyed, std::filesystem::perms::owner_all | std::filesystem::perms::group_read, warning},
      {keyed, std::filesystem::perms::owner_read | std::filesystem::perms::others_read, warning},
      {plain, std::filesystem::perms::all, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::permissions(c.file, c.perms);
    const CliResult result = Cli({"--config", c.file, "--list-services"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.err);
  }
}
#endif

// A service of the user's own, "e", whose link for address "aN.example" is qrLinks[N - 1]: one
// with '&' and '%', one with CJK, one of about 2 KiB, and one too long for any QR code.
const std::vector<std::string> kQrLinks = {
    "http://s.example/a?b=1&c=%E4%B8%AD+2",
    "http://短.example/中文?名=值",
    "http://s.example/" + std::string(2031, 'k'),
    "http://s.example/" + std::string(2400, 'z'),
};

struct QrServices {
  test::ScriptedServer server{[](test::ScriptedConnection& c) {
    const std::string& line = c.request().requestLine;
    for (std::size_t n = 1; n <= kQrLinks.size(); ++n) {
      std::string address = "a";
      address += std::to_string(n) + ".example";
      if (line.find(address) == std::string::npos) continue;
      c.Send(test::CannedResponse(200, "Content-Type: application/json\r\n",
                                  "{\"u\": \"" + kQrLinks[n - 1] + "\"}"));
      return;
    }
    c.Send(test::CannedResponse(404, "", ""));
  }};
  TempDir dir;
  // Its links are on made-up hosts: never checked.
  std::string config = dir.Write("qr.ini", "[service.e]\nurl = " + server.Url("/e") +
                                               "?u={url}\njson = /u\n[services]\nask = e\n"
                                               "[run]\ncheck = no\n");
};

#ifndef _WIN32
// What zbarimg reads from a PNG file (its own line end dropped); stderr is dropped, since it
// complains there about a missing D-Bus.
std::string ZbarText(const std::string& file) {
  std::string text;
  if (FILE* pipe = popen(("zbarimg -q --raw '" + file + "' 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      text.append(buffer, got);
    pclose(pipe);
  }
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// Every output and batch writes DIR/A-e.png for each link that has a code, replacing what was
// there; each decodes to its link exactly. --json names the file, and a link too long for a
// code is still printed, with a message on stderr instead of a file.
TEST(Cli, QrDirWritesEachLinksCodeAsAPngFile) {
  QrServices services;
  ASSERT_TRUE(services.server.ok());
  const std::string input = "a1.example\na2.example\n\na3.example\na4.example\n";
  const struct {
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {{"--json", "a1.example", "a2.example", "a3.example", "a4.example"}, ""},
      {{"--json", "--parallel", "--jobs", "3"}, input},
      {{"--raw", "--jobs", "2"}, input},
      {{}, input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "text" : c.args[0] + " " + std::to_string(c.args.size()));
    TempDir out;
    const std::string dir = out.Write("", "") + "qr/codes";  // made with its parent
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/1-e.png") << "an older file";
    std::vector<std::string> argv = {"--config", services.config, "--qr-dir", dir};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const CliResult result = Cli(argv, c.input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "brevimo-cli: no QR code for the link of service 1 (e): link too long for a QR code "
              "(2417 bytes; at most 2331)\n");
    for (std::size_t n = 1; n <= 3; ++n) {
      const std::string file = dir + "/" + std::to_string(n) + "-e.png";
      EXPECT_EQ(ZbarText(file), kQrLinks[n - 1]) << file;
      if (c.args.empty() || c.args[0] != "--json") continue;
      EXPECT_NE(result.out.find("\"link\": \"" + kQrLinks[n - 1] +
                                "\", \"name\": \"e\", \"qr\": \"" + file + "\"}"),
                std::string::npos)
          << result.out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/4-e.png"));
    EXPECT_NE(result.out.find(kQrLinks[3]), std::string::npos);
    if (!c.args.empty() && c.args[0] == "--json") {
      EXPECT_EQ(Count(result.out, "\"qr\": "), 3u) << result.out;
    }
  }
}
#endif

// Whatever a service's name holds, its file stays inside DIR, named by the address's number.
TEST(Cli, QrFileNamesStayInsideTheFolder) {
  const struct {
    int address;
    std::string name;
    std::string file;
  } cases[] = {
      {1, "e", "1-e.png"},
      {12, "is-gd_2", "12-is-gd_2.png"},
      {2, "../a/b", "2-.._a_b.png"},
      {3, "..\\c:d", "3-.._c_d.png"},
      {4, "*?\"<>|", "4-______.png"},
      {5, "a\x01\x1f\x7f\n", "5-a____.png"},
      {6,
       "\xC2\x85\xFF"
       "b",
       "6-__b.png"},  // a C1 control, a byte that is not UTF-8
      {7, "短 名", "7-短 名.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::QrFileName(c.address, c.name), c.file) << c.name;

  TempDir out;
  const std::filesystem::path dir = std::filesystem::path(out.Write("", "")) / "qr";
  cli::QrFolder folder(dir);
  ASSERT_TRUE(folder.Create().has_value());
  const auto written = folder.Write(1, "../../up", "http://s.example/x");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(std::filesystem::path(*written).parent_path(), dir);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "1-.._.._up.png"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.parent_path()), {}), 1);
}

// A folder that cannot be made, or a file that cannot be written, is a failed output: status 3.
TEST(Cli, AQrFileThatCannotBeWrittenIsAnOutputError) {
  QrServices services;
  ASSERT_TRUE(services.server.ok());
  TempDir out;
  const std::string plain = out.Write("plain", "a file, not a folder");
  const std::string dir = out.Write("", "") + "codes";
  std::filesystem::create_directories(dir + "/1-e.png");  // a folder where the file would go
  const struct {
    std::string dir;
    std::string err;
  } cases[] = {
      {plain + "/codes", "brevimo-cli: cannot make the folder " + plain + "/codes: "},
      {dir, "brevimo-cli: cannot write " + Utf8(std::filesystem::path(dir) / "1-e.png") + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    // A link's line goes out before its file is written; its JSON object, after, does not.
    for (const bool json : {true, false}) {
      const CliResult result = Cli({"--config", services.config, "--qr-dir", c.dir,
                                    json ? "--json" : "--raw", "a1.example", "a2.example"});
      EXPECT_EQ(result.status, 3);
      const bool made = c.dir == dir;
      EXPECT_EQ(result.out, json || !made ? "" : kQrLinks[0] + "\r\n");
      EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
      EXPECT_FALSE(std::filesystem::exists(dir + "/2-e.png")) << "the batch stops";
    }
  }
}

// --qr on a terminal: each link, then its code in half blocks (the qr room's drawing, tested
// there by reading it back), or one line saying why it has none.
TEST(Cli, QrDrawsEachCodeAfterItsLinkOnATerminal) {
  QrServices services;
  ASSERT_TRUE(services.server.ok());
  const CliResult result =
      Cli({"--config", services.config, "--qr", "a2.example", "a4.example"}, "", true);
  EXPECT_EQ(result.status, 0) << result.err;
  const auto code = QrForLink(kQrLinks[1]);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(result.out, "# a2.example\n" + kQrLinks[1] + "\n" + HalfBlockText(*code) +
                            "# a4.example\n" + kQrLinks[3] +
                            "\nno QR code: link too long for a QR code (2417 bytes; at most "
                            "2331)\n");
}

TEST(Cli, HelpAndVersion) {
  const CliResult help = Cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: brevimo-cli [--config FILE] [--raw | --json]", 0), 0u);
  for (const char* option : {"--parallel", "--timeout", "--verbose", "--config", "--qr-dir"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const CliResult version = Cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("brevimo-cli ")) << version.out;
}

}  // namespace
}  // namespace brevimo
