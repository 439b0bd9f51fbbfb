// brevimo.exe's options, and the demo services it starts: they run in a kill-on-close job and
// end as soon as the job's handle closes.
#include "winui/demo_launcher.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <thread>
#include <vector>

#include "demo/demo_services.h"

namespace brevimo::winui {
namespace {

using namespace std::chrono_literals;

TEST(LaunchArguments, OnlyTheDemoServicesOptionIsKnown) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::optional<bool> withDemoServices;  // none: refused
  };
  const Case cases[] = {
      {{}, false},
      {{L"--with-demo-services"}, true},
      {{L"--with-demo-services", L"--with-demo-services"}, true},
      {{L"--with-demo"}, std::nullopt},
      {{L"--WITH-DEMO-SERVICES"}, std::nullopt},
      {{L"--with-demo-services", L"example.com"}, std::nullopt},
      {{L"/?"}, std::nullopt},
      {{L""}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto options = ParseLaunchArguments(c.arguments);
    ASSERT_EQ(options.has_value(), c.withDemoServices.has_value()) << c.arguments.size();
    if (options) {
      EXPECT_EQ(options->withDemoServices, *c.withDemoServices);
    }
  }
}

// True when something accepts connections on 127.0.0.1:port.
bool Listening(int port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  closesocket(s);
  return connected;
}

class DemoServicesProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
  // brevimo-demo-services.exe in the build tree, found from this test program's folder.
  static std::wstring DemoProgram() {
    return ProgramFolder() + L"..\\..\\src\\demo\\" + kDemoServicesProgram;
  }
};

TEST_F(DemoServicesProcessTest, RunsUntilTheJobCloses) {
  int portBase = 0;
  {  // a port base that is free on this machine
    const auto probe = DemoServices::StartOnFreePorts();
    ASSERT_NE(probe, nullptr);
    portBase = probe->PortBase();
  }
  auto started =
      DemoServicesProcess::Start(DemoProgram(), L"--port-base " + std::to_wstring(portBase));
  ASSERT_TRUE(started) << std::string(started.error().begin(), started.error().end());
  std::unique_ptr<DemoServicesProcess> demo = std::move(*started);
  const int lastPort = portBase + 12;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!Listening(lastPort) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(Listening(lastPort));

  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, demo->ProcessId());
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  demo.reset();  // as when brevimo.exe ends, however it ends
  EXPECT_EQ(WaitForSingleObject(process, 10'000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(process);
  EXPECT_FALSE(Listening(lastPort));
}

TEST_F(DemoServicesProcessTest, AMissingProgramIsReported) {
  const std::wstring missing = ProgramFolder() + L"no-such-program.exe";
  const auto started = DemoServicesProcess::Start(missing, L"");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().rfind(missing + L": ", 0), 0u);
}

}  // namespace
}  // namespace brevimo::winui
