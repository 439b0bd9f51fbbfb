// HttpRequest over TLS with CA certificates trusted besides the system's, against nginx on
// loopback: the peer of tests/net/tls_peer.sh, started by the ctest fixture brevimo_tls_peer
// with certificates made for the run. The Windows build reads the same folder through Wine's
// Z: drive, which is the Linux root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "net/http_request.h"
#include "support/proxy.h"
#include "support/wine.h"

#ifndef _WIN32
#include <unistd.h>

#include <filesystem>

#include "cli/cli.h"
#endif

namespace brevimo {
namespace {

using namespace std::chrono_literals;
using test::RunningUnderWine;

const bool kProxyVariablesCleared = test::ClearProxyVariables();

// A file of the peer's folder, as this program opens it.
std::string PeerPath(const std::string& name) {
#ifdef _WIN32
  return std::string("Z:") + BREVIMO_TLS_PEER_DIR + "/" + name;
#else
  return std::string(BREVIMO_TLS_PEER_DIR) + "/" + name;
#endif
}

std::string ReadPeerFile(const std::string& name) {
  std::ifstream file(PeerPath(name), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class TlsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unavailable = ReadPeerFile("unavailable");
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    std::istringstream ports(ReadPeerFile("ports"));
    for (std::string name, port; ports >> name >> port;) ports_[name] = port;
    ASSERT_EQ(ports_.size(), 3u) << "no TLS peer in " << BREVIMO_TLS_PEER_DIR
                                 << ": ctest starts it (tests/net/tls_peer.sh start DIR)";
  }

  std::string Url(const std::string& server, const std::string& path) {
    return "https://127.0.0.1:" + ports_[server] + path;
  }

  static HttpResult Fetch(const std::string& url, const std::string& caFile) {
    HttpRequestInput input;
    input.url = url;
    if (!caFile.empty()) input.extraCaPem = ReadPeerFile(caFile);
    HttpLimits limits;
    limits.connectTimeout = 5s;
    limits.stallTimeout = 5s;
    limits.waitLimit = 20s;
    BlockingWaiter waiter;
    return HttpRequest(std::move(input), waiter, limits);
  }

  std::map<std::string, std::string> ports_;
};

struct TlsCase {
  const char* name;    // also the request's path
  const char* server;  // a server of the peer: trusted, wrongHost, foreign
  const char* caFile;  // the peer's file of extra CAs; "" for none
  bool answered;       // the answer arrives; else the request is refused unsent
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class TlsRows : public TlsPeer, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(TlsRows, ExtraCasAreTrustedAndTheChecksStayOn) {
  const TlsCase& c = GetParam();
  const std::string path = std::string("/") + c.name;
  const HttpResult result = Fetch(Url(c.server, path), c.caFile);
  if (c.answered) {
    EXPECT_EQ(result.error.code, HttpErrorCode::kNone) << result.error.message;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.text, "ok " + path);
    return;
  }
  EXPECT_EQ(result.error.code, HttpErrorCode::kTlsRefused) << result.error.message;
  // Wine's WinHTTP gives no secure-failure flags, so its own refusal of a certificate reads as a
  // failed handshake; the driver's own refusal is named as such.
  const bool wineHandshake = RunningUnderWine() && result.error.message == "TLS handshake failed";
  if (!wineHandshake) {
    EXPECT_EQ(result.error.message, "TLS certificate check failed");
  }
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.text, "");
  // The server's chain passes WinHTTP's own check when it may pass an unknown CA; the driver's
  // check then closes the request handle, which Wine's WinHTTP lets send on all the same.
  if (RunningUnderWine() && std::string(c.server) == "foreign") return;
  EXPECT_EQ(ReadPeerFile("access.log").find(" " + path + " "), std::string::npos)
      << "the request reached the server";
}

INSTANTIATE_TEST_SUITE_P(
    HttpRequest, TlsRows,
    ::testing::Values(TlsCase{"SystemStoreAlone", "trusted", "", false},
                      TlsCase{"ExtraCa", "trusted", "ca.pem", true},
                      TlsCase{"ExtraCaSecondInItsFile", "trusted", "both-cas.pem", true},
                      TlsCase{"ExtraCaForAnotherHostName", "wrongHost", "ca.pem", false},
                      TlsCase{"ServerOfAnotherCa", "foreign", "ca.pem", false},
                      TlsCase{"ServerOfAnotherCaWithoutExtraCa", "foreign", "", false}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

#ifndef _WIN32
// The setting end to end: brevimo-cli reads [tls] caFile (relative to the settings file) and its
// run's requests trust it.
TEST_F(TlsPeer, CommandLineRunTrustsTheCaFileOfItsSettings) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("brevimo-tls-" + std::to_string(getpid()));
  fs::create_directories(folder);
  fs::copy_file(PeerPath("ca.pem"), folder / "company-ca.pem",
                fs::copy_options::overwrite_existing);
  const std::string service = "[service.secure]\nurl = " + Url("trusted", "/shorten?u={url}") +
                              "\npattern = ^ok (.+)$\nprefix = https://s.example\n"
                              "[services]\nask = secure\n";
  std::ofstream(folder / "with.ini") << service << "[tls]\ncaFile = company-ca.pem\n";
  std::ofstream(folder / "without.ini") << service;

  std::istringstream in;
  std::ostringstream out, err;
  CliEnvironment environment;
  environment.historyPath = fs::path();  // none kept
  EXPECT_EQ(
      RunCli({"--config", (folder / "with.ini").string(), "a.example"}, in, out, err, environment),
      0)
      << err.str();
  EXPECT_EQ(out.str(), "https://s.example/shorten\n");
  std::ostringstream out2, err2;
  EXPECT_EQ(RunCli({"--config", (folder / "without.ini").string(), "a.example"}, in, out2, err2,
                   environment),
            1);
  EXPECT_EQ(err2.str(), "brevimo-cli: no link for 'a.example': 1 TLS refused\n");
  fs::remove_all(folder);
}
#endif

}  // namespace
}  // namespace brevimo
