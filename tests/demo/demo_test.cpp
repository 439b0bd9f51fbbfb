#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>

#include "demo/demo_services.h"

extern char** environ;

namespace brevimo {
namespace {

class DemoServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = DemoServices::StartOnFreePorts().release();
    ASSERT_NE(demo_, nullptr);
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  static httplib::Client Client(int service) {
    httplib::Client client("127.0.0.1", demo_->PortBase() + service);
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    return client;
  }
  // The code at the end of the first link to this service in `body`.
  static std::string CodeIn(const std::string& body, int service) {
    std::smatch match;
    const std::regex link(std::to_string(demo_->PortBase() + service) +
                          R"((?:/|\\/)([0-9A-Za-z]{6}))");
    if (!std::regex_search(body, match, link)) return {};
    return match[1];
  }
  static DemoServices* demo_;
};
DemoServices* DemoServicesTest::demo_ = nullptr;

TEST_F(DemoServicesTest, PrintedConfigPointsEveryHostAtTheServices) {
  const SettingsLoad load = ParseSettings(demo_->ConfigText(), "demo.ini");
  ASSERT_EQ(load.error, "");
  EXPECT_EQ(load.settings.hosts, demo_->PointSettings().hosts);
  EXPECT_EQ(load.settings.hosts[11], "127.0.0.1:" + std::to_string(demo_->PortBase() + 12));
}

TEST_F(DemoServicesTest, DecodesTheFormValueAndRedirectsToIt) {
  auto client = Client(5);
  const auto answer = client.Post("/create.php", "url=a.example%2Fp%3Fq%3D1%26r%3D%2B+x%25&alias=",
                                  "application/x-www-form-urlencoded");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
  const std::string code = CodeIn(answer->body, 5);
  ASSERT_FALSE(code.empty()) << answer->body;
  EXPECT_EQ(demo_->LongAddress(code), "a.example/p?q=1&r=+ x%");

  // Every service resolves every code; the scheme is added only when missing.
  const auto redirect = Client(11).Get(("/" + code).c_str());
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 301);
  EXPECT_EQ(redirect->get_header_value("Location"), "http://a.example/p?q=1&r=+ x%");

  const auto secure = Client(2).Get("/addplain?cloak=0&url=HTTPS://b.example/%E4%B8%AD&d=x");
  ASSERT_TRUE(secure);
  EXPECT_EQ(secure->get_header_value("Content-Type"), "text/plain");
  const std::string secureCode = CodeIn(secure->body, 2);
  const auto secureRedirect = Client(2).Get(("/" + secureCode).c_str());
  ASSERT_TRUE(secureRedirect);
  EXPECT_EQ(secureRedirect->get_header_value("Location"), "HTTPS://b.example/中");
}

TEST_F(DemoServicesTest, Service9AnswersInUtf8WithItsChineseMarker) {
  const auto answer = Client(9).Post("/shorturl.php", "url=http%3A%2F%2Fc.example&d=1",
                                     "application/x-www-form-urlencoded");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(answer->body.find("\" title=\"需要查询点击评论次数及详情的短网址\""),
            std::string::npos);
  EXPECT_EQ(demo_->LongAddress(CodeIn(answer->body, 9)), "http://c.example");
}

TEST_F(DemoServicesTest, LinksUseTheHostNameTheClientUsed) {
  auto client = Client(3);
  const std::string host = "localhost:" + std::to_string(demo_->PortBase() + 3);
  const auto answer =
      client.Post("/", {{"Host", host}}, "url=d.example", "application/x-www-form-urlencoded");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->body.find("value=\"http://" + host + "/"), std::string::npos) << answer->body;
}

TEST_F(DemoServicesTest, RefusesWhatNoServiceWouldTake) {
  const auto empty =
      Client(7).Post("/short/", "url=http%3A%2F%2F", "application/x-www-form-urlencoded");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 400);
  const auto control = Client(6).Get("/?url=a%0D%0Ab");
  ASSERT_TRUE(control);
  EXPECT_EQ(control->status, 400);
  const auto unknown = Client(1).Get("/zzzzzz");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  const auto index = Client(4).Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
}

TEST_F(DemoServicesTest, CodesStayUniqueUnderConcurrentRequests) {
  constexpr int kThreads = 4, kEach = 20;
  std::vector<std::vector<std::pair<std::string, std::string>>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &made] {
      auto client = Client(10);
      for (int i = 0; i < kEach; ++i) {
        const std::string address = "e.example/" + std::to_string(t) + "/" + std::to_string(i);
        const auto answer = client.Post("/api/shorten", "input_url=" + address,
                                        "application/x-www-form-urlencoded");
        if (answer) made[t].emplace_back(CodeIn(answer->body, 10), address);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> codes;
  for (const auto& list : made) {
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEach));
    for (const auto& [code, address] : list) {
      codes.insert(code);
      EXPECT_EQ(demo_->LongAddress(code), address);
    }
  }
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(DemoServices, APortInUseIsReported) {
  auto first = DemoServices::StartOnFreePorts();
  ASSERT_NE(first, nullptr);
  DemoServices second({first->PortBase(), {}});
  std::string error;
  EXPECT_FALSE(second.Start(&error));
  EXPECT_EQ(error, "cannot listen on " + first->Host(1));
}

// Starts the program with `args`, its standard output on a pipe.
pid_t Spawn(const std::vector<std::string>& args, int* outFd) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  *outFd = fds[0];
  return pid;
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(DemoProgram, PrintsItsConfigAndStopsCleanlyOnSignals) {
  int out = -1;
  pid_t pid = Spawn({BREVIMO_DEMO_BINARY, "--port-base", "21000", "--print-config"}, &out);
  ASSERT_GT(pid, 0);
  std::string printed;
  for (std::string line = ReadLine(out); !line.empty(); line = ReadLine(out)) {
    printed += line + "\n";
  }
  ::close(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(printed, DemoServices({21000, {}}).ConfigText());

  for (const int signal : {SIGTERM, SIGINT}) {
    // A free base: let the library find one, then hand it to the program once it is free again.
    int base = 0;
    {
      auto probe = DemoServices::StartOnFreePorts();
      ASSERT_NE(probe, nullptr);
      base = probe->PortBase();
    }
    pid = Spawn({BREVIMO_DEMO_BINARY, "--port-base", std::to_string(base)}, &out);
    ASSERT_GT(pid, 0);
    EXPECT_NE(ReadLine(out).find("listen"), std::string::npos);
    httplib::Client client("127.0.0.1", base + 4);
    const auto answer = client.Get("/?url=f.example");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    ::kill(pid, signal);
    ::waitpid(pid, &status, 0);
    ::close(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << signal;
  }
}

}  // namespace
}  // namespace brevimo
