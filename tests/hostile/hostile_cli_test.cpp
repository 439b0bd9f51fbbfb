// Hostile input end to end: brevimo-cli runs as a child process (started through
// brevimo_hostile_launcher, which reports its exit, signal, peak resident size and wall time)
// against loopback services the test starts.
//
// - Addresses holding arbitrary bytes never add a header line, a query parameter or a form field
//   to any service's request (checked on the exact recorded bytes), reach the service's input
//   field as typed, and never crash the program.
// - A service that hangs, trickles, resets, loops its redirects, bombs with gzip or sends a
//   gigabyte costs at most about its time-out and at most 200 MiB, and the other eleven
//   services (the demo services) still give their lines.
// - Faults of the standard streams (a full disk, a closed or broken standard output, a terminal,
//   a directory, endless or malformed standard input, an interrupt) end the program as
//   documented, without losing what was already printed.
// Each case prints its measured wall time and peak resident size on a line "[hostile] ...".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo_services.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"
#include "support/compression.h"
#include "support/scripted_server.h"
#include "support/string_window.h"
#include "text/bytes.h"

extern char** environ;

namespace brevimo {
namespace {

using namespace std::chrono_literals;
using test::CannedResponse;
using test::RecordedRequest;
using test::ScriptedConnection;
using test::ScriptedServer;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kGiB = std::size_t{1} << 30;

// Sanitizer builds pay for shadow memory, quarantine and slower code; the bounds still catch a
// hang or an unbounded buffer, which is their point.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kPeakRssLimitKiB = 3 * 200 * 1024;
constexpr int kSlowdown = 3;
#else
constexpr long kPeakRssLimitKiB = 200 * 1024;
constexpr int kSlowdown = 1;
#endif

// ---------------------------------------------------------------------------------------------
// The child process.

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("brevimo-hostile-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return Path(name);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

struct ChildRun {
  bool reported = false;  // the launcher wrote its report
  int exitStatus = -1;    // -1 when a signal ended the program
  int signal = 0;
  bool killed = false;  // ran past the hard limit
  long peakRssKiB = 0;
  long long wallMs = 0;
  std::string out;
  std::string err;
};

// Runs brevimo-cli with `args` (standard input empty, no proxy variables), killing it after
// `hardLimit`; returns what the launcher reported and what the program printed.
ChildRun RunCli(const std::vector<std::string>& args, std::chrono::milliseconds hardLimit) {
  TempDir dir;
  const std::string report = dir.Path("report");
  std::vector<std::string> argv = {BREVIMO_HOSTILE_LAUNCHER, report,
                                   std::to_string(hardLimit.count()), BREVIMO_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  // The services are on loopback: no proxy may stand between.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool proxy = name.size() >= 5 && (name.substr(name.size() - 5) == "proxy" ||
                                      name.substr(name.size() - 5) == "PROXY");
    if (!proxy) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, dir.Path("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, dir.Path("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ChildRun run;
  if (spawned != 0) return run;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.out = dir.Read("out");
  run.err = dir.Read("err");
  std::istringstream line(dir.Read("report"));
  std::string w1, w2, w3, w4, w5;
  int killed = 0;
  if (line >> w1 >> run.exitStatus >> w2 >> run.signal >> w3 >> killed >> w4 >> run.peakRssKiB >>
      w5 >> run.wallMs) {
    run.reported = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.killed = killed != 0;
  }
  return run;
}

// The settings file: service N at 127.0.0.1:ports[N-1].
std::string ConfigFor(const TempDir& dir, const std::array<int, kServiceCount>& ports) {
  std::string text;
  for (int n = 1; n <= kServiceCount; ++n) {
    text += "[service" + std::to_string(n) + "]\nhost = 127.0.0.1:" + std::to_string(ports[n - 1]) +
            "\n";
  }
  return dir.Write("hostile.ini", text);
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A sanitizer's report in the program's standard error (its exit status alone may be 1, which
// the address cases allow).
bool SanitizerReport(const std::string& err) {
  return err.find("Sanitizer") != std::string::npos ||
         err.find("runtime error:") != std::string::npos;
}

std::string Printable(std::string_view bytes, std::size_t limit = 300) {
  std::string out;
  for (unsigned char c : bytes.substr(0, limit)) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// ---------------------------------------------------------------------------------------------
// Arbitrary bytes in the address.

// What a service's request must look like whatever the address: method, path, the names of the
// query parameters and form fields in order, and which of them carries the address.
struct RequestShape {
  bool post;
  std::string path;
  std::vector<std::string> fields;  // query parameters (GET) or form fields (POST)
  std::string inputField;
  bool schemeAdded;  // "http://" goes in front of an address without a scheme
};

const std::array<RequestShape, kServiceCount> kShapes = {{
    {true, "/", {"url", "keyword", "add-button"}, "url", true},
    {false, "/addplain", {"cloak", "url", "d"}, "url", false},
    {true, "/", {"url"}, "url", true},
    {false, "/", {"url", "keyword", "title"}, "url", true},
    {true, "/create.php", {"url", "alias", "access_type"}, "url", false},
    {false, "/", {"url"}, "url", false},
    {true, "/short/", {"url"}, "url", true},
    {true, "/create.php", {"url", "shorturl", "opt"}, "url", false},
    {true, "/shorturl.php", {"url", "d"}, "url", true},
    {true, "/api/shorten", {"input_url"}, "input_url", false},
    {false, "/create.php", {"source", "url", "submit", "alias"}, "url", false},
    {false, "/index.php", {"url", "alias", "x", "y"}, "url", false},
}};

const std::vector<std::string> kGetHeaderNames = {"Host", "User-Agent", "Accept", "Referer",
                                                  "Accept-Language"};
const std::vector<std::string> kPostHeaderNames = {
    "Host", "User-Agent", "Accept", "Referer", "Accept-Language", "Content-Type", "Content-Length"};

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// "a=1&b=2" as (name, decoded value) pairs, in order.
std::vector<std::pair<std::string, std::string>> FormFields(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (text.empty()) return fields;
  for (;;) {
    const std::size_t amp = text.find('&');
    const std::string_view item = text.substr(0, amp);
    const std::size_t eq = item.find('=');
    fields.emplace_back(std::string(item.substr(0, eq)),
                        eq == std::string_view::npos ? "" : PercentDecode(item.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return fields;
}

bool AllPrintableAscii(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// Checks one recorded request against its service's shape; `value` is the UTF-8 the input
// field must decode to, when the case states it.
void ExpectShape(int service, const RecordedRequest& r, const std::optional<std::string>& value) {
  SCOPED_TRACE("service " + std::to_string(service) + ": " + Printable(r.raw));
  const RequestShape& shape = kShapes[service - 1];
  ASSERT_TRUE(r.complete);
  // Request line: METHOD SP target SP HTTP/1.1, printable ASCII only.
  EXPECT_TRUE(AllPrintableAscii(r.requestLine));
  const std::size_t sp1 = r.requestLine.find(' ');
  const std::size_t sp2 = r.requestLine.rfind(' ');
  ASSERT_NE(sp1, sp2);
  EXPECT_EQ(r.requestLine.substr(0, sp1), shape.post ? "POST" : "GET");
  EXPECT_EQ(r.requestLine.substr(sp2), " HTTP/1.1");
  const std::string target = r.requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  EXPECT_EQ(target.find(' '), std::string::npos);
  const std::size_t question = target.find('?');
  EXPECT_EQ(target.substr(0, question), shape.path);

  // Header block: exactly the expected names, in order, each line printable.
  std::vector<std::string> names;
  for (const std::string& line : r.headerLines) {
    EXPECT_TRUE(AllPrintableAscii(line)) << Printable(line);
    names.push_back(line.substr(0, line.find(':')));
  }
  EXPECT_EQ(names, shape.post ? kPostHeaderNames : kGetHeaderNames);

  // Fields: exactly the expected names, in order; the input field decodes to the address.
  const std::string fieldText =
      shape.post ? r.body : (question == std::string::npos ? "" : target.substr(question + 1));
  if (shape.post) {
    EXPECT_EQ(question, std::string::npos);
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(AllPrintableAscii(r.body)) << Printable(r.body);
  }
  const auto fields = FormFields(fieldText);
  std::vector<std::string> fieldNames;
  for (const auto& [name, unused] : fields) fieldNames.push_back(name);
  EXPECT_EQ(fieldNames, shape.fields);
  if (value) {
    for (const auto& [name, decoded] : fields) {
      if (name != shape.inputField) continue;
      const std::string expected = (shape.schemeAdded ? "http://" : "") + *value;
      EXPECT_EQ(decoded, expected) << Printable(decoded) << "\n" << Printable(expected);
    }
  }
}

// Twelve recording services; each answers "s.test/N" as plain text, so that Services 2 and 7
// (whole answer) give a line and the run ends normally.
struct RecordingServices {
  std::vector<std::unique_ptr<ScriptedServer>> servers;
  std::array<int, kServiceCount> ports{};

  RecordingServices() {
    for (int n = 1; n <= kServiceCount; ++n) {
      servers.push_back(std::make_unique<ScriptedServer>([n](ScriptedConnection& c) {
        c.Send(CannedResponse(200, "Content-Type: text/plain\r\n", "s.test/" + std::to_string(n)));
      }));
      ports[n - 1] = servers.back()->port();
    }
  }
  bool ok() const {
    for (const auto& s : servers) {
      if (!s->ok()) return false;
    }
    return true;
  }
};

struct AddressCase {
  const char* name;
  std::string address;  // the command-line argument; with inputBoxBytes, the input box's bytes
  std::optional<std::string> value;  // the UTF-8 each input field decodes to, when stated
  bool parallel = false;
  // Bytes brevimo-cli refuses (not UTF-8): the run is made in process, against the same
  // services, with these bytes as the input box's text.
  bool inputBoxBytes = false;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  out.resize(bytes);
  return out;
}

std::string AllBytesButZero() {
  std::string bytes;
  for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes;
}

const std::string kInjection =
    "example.com/a\r\nX-Injected: 1\r\nContent-Length: 0\r\n\r\nGET /evil HTTP/1.1\r\nHost: evil";

const std::vector<AddressCase> kAddressCases = {
    {"Plain", "example.com/plain", "example.com/plain"},
    {"CrLfHeaderInjection", kInjection, kInjection},
    {"CrLfHeaderInjectionParallel", kInjection, kInjection, true},
    {"BareCrAndLf", "a.example/\nHost: evil\rX-Two: 2", "a.example/\nHost: evil\rX-Two: 2"},
    {"ControlBytes",
     "a\x01\x02\x07\x08\x09\x0B\x0C\x1B\x1F\x7F"
     "b",
     "a\x01\x02\x07\x08\x09\x0B\x0C\x1B\x1F\x7F"
     "b"},
    {"AmpersandsAndEquals", "x.example/?url=evil&d=x&alias=y&=&&==&keyword",
     "x.example/?url=evil&d=x&alias=y&=&&==&keyword"},
    {"PercentPlusHashSpace", "a b+c#d%26e=f%0D%0Ag", "a b+c#d%26e=f%0D%0Ag"},
    {"InvalidUtf8",
     "\xFF\xFE"
     "a\xC0\x80"
     "b\xED\xA0\x80"
     "c\x80\xBF"
     "d\xF8\x88\x80\x80\x80",
     {},
     false,
     true},
    // The input box is read as UTF-8: characters outside code page 936 reach the services too.
    {"NotInCodePage936", "\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF.example",
     "\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF.example"},
    {"SurroundingWhiteSpace", "\xE3\x80\x80 \t x.example/\xE4\xB8\xAD \r\n\xE3\x80\x80",
     "x.example/\xE4\xB8\xAD"},
    {"AllBytesButZero", AllBytesButZero(), {}, false, true},
    {"HundredKiBOfText", Repeat("a&b=c\r\nX: y%z\xE4\xB8\xAD/", 100 << 10), {}},
    {"HundredKiBOfTextParallel", Repeat("q=1&", 100 << 10), Repeat("q=1&", 100 << 10), true},
    // Code page 936 bytes that form no character: lone lead bytes, bad trail bytes, 0xFF.
    {"InvalidCodePage936",
     "a\x81"
     "b\x81\x7F"
     "c\xFE\x20\xFF\xA1"
     "d\x81",
     {},
     false,
     true},
    {"InvalidCodePage936CrLf", "\x81\r\nX-Injected: 1\r\n\x81", {}, false, true},
};

class HostileAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(HostileAddress, AddsNoHeaderOrFieldAndNeverCrashes) {
  const AddressCase& c = GetParam();
  RecordingServices services;
  ASSERT_TRUE(services.ok());
  TempDir dir;
  const std::string config = ConfigFor(dir, services.ports);

  if (c.inputBoxBytes) {
    Settings settings = BuiltInSettings();
    for (int n = 1; n <= kServiceCount; ++n) {
      settings.hosts[n - 1] = "127.0.0.1:" + std::to_string(services.ports[n - 1]);
    }
    StringWindow window(c.address);
    RunOptions options;
    options.limits.connectTimeout = options.limits.stallTimeout = options.limits.waitLimit = 10s;
    // Only Service 2's line: its prefix gives "s.test/2" a scheme, while Service 7's whole answer
    // "s.test/7" is no link.
    EXPECT_EQ(RunShortening(BuildCatalogue(settings), window, options), 1);
  } else {
    std::vector<std::string> args = {"--config", config, "--timeout", "10"};
    if (c.parallel) args.push_back("--parallel");
    args.push_back(c.address);
    const ChildRun run = RunCli(args, 60s);
    ASSERT_TRUE(run.reported);
    std::cout << "[hostile] address " << c.name << ": " << run.wallMs << " ms, peak "
              << run.peakRssKiB / 1024 << " MiB\n";
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_FALSE(run.killed);
    EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << run.exitStatus << run.err;
    EXPECT_FALSE(SanitizerReport(run.err)) << run.err;
  }

  // A URL whose path and query exceed 8192 bytes is refused unsent; a form body has no such cap.
  const bool longAddress = c.address.size() > 8192;
  for (int n = 1; n <= kServiceCount; ++n) {
    const std::vector<RecordedRequest> requests = services.servers[n - 1]->Requests();
    const bool longGet = !kShapes[n - 1].post && longAddress;
    ASSERT_EQ(requests.size(), longGet ? 0u : 1u) << "service " << n;
    if (!requests.empty()) ExpectShape(n, requests[0], c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileAddress, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Misbehaving services.

using Script = std::function<void(ScriptedConnection&)>;

struct ServiceCase {
  const char* name;
  int service;  // the misbehaving one; the other eleven are demo services
  double timeoutSeconds;
  bool parallel;
  Script script;
  const char* output = nullptr;  // "--raw" or "--json"; text by default
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

// Sends `head`, then `piece` again and again until `total` bytes went out or the peer is gone.
Script Flood(std::string head, std::string piece, std::size_t total, std::string tail = {}) {
  return [head = std::move(head), piece = std::move(piece), total,
          tail = std::move(tail)](ScriptedConnection& c) {
    if (!c.Send(head)) return;
    for (std::size_t sent = 0; sent < total; sent += piece.size()) {
      if (!c.Send(piece)) return;
    }
    c.Send(tail);
  };
}

// Sends `head`, then `piece` one byte at a time, `pause` apart, again and again, for ever.
Script Drip(std::string head, std::string piece, std::chrono::milliseconds pause) {
  return [head = std::move(head), piece = std::move(piece), pause](ScriptedConnection& c) {
    if (!c.Send(head)) return;
    for (;;) {
      for (char byte : piece) {
        if (!c.Sleep(pause) || !c.Send(std::string_view(&byte, 1))) return;
      }
    }
  };
}

std::string ChunkOf(std::size_t size, char fill) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  return line + std::string(size, fill) + "\r\n";
}

const std::string& Bomb() {
  static const std::string bomb = test::GzipBomb(2 * kGiB);  // about 2 MiB
  return bomb;
}

Script GzipBombAnswer(const char* contentType) {
  return [contentType](ScriptedConnection& c) {
    c.Send(CannedResponse(
        200, std::string("Content-Encoding: gzip\r\nContent-Type: ") + contentType + "\r\n",
        Bomb()));
  };
}

const std::vector<ServiceCase> kServiceCases = {
    {"Hangs", 1, 1.0, false, [](ScriptedConnection& c) { c.Sleep(120s); }},
    {"HangsParallel", 4, 1.0, true, [](ScriptedConnection& c) { c.Sleep(120s); }},
    {"HangsAfterTheHead", 6, 1.0, false,
     [](ScriptedConnection& c) {
       if (c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<html>")) c.Sleep(120s);
     }},
    {"TricklesTheHead", 3, 1.0, false,
     Drip("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "X-Slow: y\r\n", 300ms)},
    {"TricklesAnEndlessBody", 8, 1.0, false,
     Drip("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\nz\r\n", 300ms)},
    {"TricklesParallel", 12, 1.0, true,
     Drip("HTTP/1.1 200 OK\r\nContent-Length: 999999\r\n\r\n", "z", 300ms)},
    {"ResetsPartWay", 5, 1.0, false,
     [](ScriptedConnection& c) {
       c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + std::string(65536, 'r'));
       c.Sleep(50ms);
       c.Reset();
     }},
    {"ResetsBeforeAnswering", 10, 1.0, false, [](ScriptedConnection& c) { c.Reset(); }},
    {"LoopsItsRedirects", 11, 1.0, false,
     [](ScriptedConnection& c) { c.Send(CannedResponse(302, "Location: /loop\r\n", "")); }},
    {"LoopsItsRedirectsParallel", 1, 1.0, true,
     [](ScriptedConnection& c) {
       const bool there = c.request().requestLine.find("/there") != std::string::npos;
       c.Send(CannedResponse(301, there ? "Location: /back\r\n" : "Location: /there\r\n", ""));
     }},
    // The bombs and floods get time enough to be read up to the caps, so that the memory bound
    // covers the whole path: decoding, the charset step, extraction and output.
    {"GzipBomb", 9, 5.0, false, GzipBombAnswer("text/html; charset=utf-8")},
    {"GzipBombToAPattern", 1, 5.0, false, GzipBombAnswer("text/html")},
    {"GzipBombParallel", 6, 5.0, true, GzipBombAnswer("text/html")},
    // Services 2 and 7 take the whole answer as the link (Service 2's prefix gives the bomb's text
    // a scheme): a capped 2xx answer of tens of MiB goes through every step and is then refused
    // as no link, being longer than 8 KiB.
    {"GzipBombAsTheLink", 2, 5.0, false, GzipBombAnswer("text/plain")},
    {"GzipBombAsTheLinkJson", 2, 5.0, false, GzipBombAnswer("text/plain; charset=utf-8"), "--json"},
    {"SendsAGigabyteAsTheLinkRaw", 7, 5.0, true,
     Flood("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\nhttp://", std::string(kMiB, 'w'),
           kGiB),
     "--raw"},
    {"SendsAGigabyte", 8, 5.0, false,
     Flood("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", std::string(kMiB, 'g'), kGiB)},
    {"SendsAGigabyteChunked", 12, 5.0, false,
     Flood("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", ChunkOf(kMiB, 'c'), kGiB,
           "0\r\n\r\n")},
    {"SendsAGigabyteParallel", 3, 5.0, true,
     Flood("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", std::string(kMiB, 'p'), kGiB)},
    {"SendsAGigabyteOfHeader", 4, 1.0, false,
     Flood("HTTP/1.1 200 OK\r\nX-Endless: ", std::string(kMiB, 'h'), kGiB)},
};

class HostileService : public ::testing::TestWithParam<ServiceCase> {
 protected:
  static void SetUpTestSuite() { demo_ = DemoServices::StartOnFreePorts().release(); }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  static DemoServices* demo_;
};
DemoServices* HostileService::demo_ = nullptr;

TEST_P(HostileService, CostsAtMostItsTimeOutAndTheOthersStillAnswer) {
  const ServiceCase& c = GetParam();
  ASSERT_NE(demo_, nullptr);
  ScriptedServer hostile(c.script);
  ASSERT_TRUE(hostile.ok());
  std::array<int, kServiceCount> ports{};
  for (int n = 1; n <= kServiceCount; ++n) ports[n - 1] = demo_->PortBase() + n;
  ports[c.service - 1] = hostile.port();
  TempDir dir;
  std::vector<std::string> args = {"--config", ConfigFor(dir, ports), "--timeout",
                                   std::to_string(c.timeoutSeconds)};
  if (c.parallel) args.push_back("--parallel");
  if (c.output != nullptr) args.push_back(c.output);
  args.push_back("example.com/hostile");

  const auto bound = std::chrono::milliseconds(
      static_cast<long long>((c.timeoutSeconds * 3 + 2) * 1000) * kSlowdown);
  const ChildRun run = RunCli(args, 60s);
  hostile.Stop();
  ASSERT_TRUE(run.reported);
  std::cout << "[hostile] service " << c.name << " (service " << c.service << "): " << run.wallMs
            << " ms, peak " << run.peakRssKiB / 1024 << " MiB\n";
  EXPECT_EQ(run.signal, 0) << run.err;
  EXPECT_FALSE(run.killed);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_FALSE(SanitizerReport(run.err)) << run.err;
  EXPECT_LE(run.wallMs, bound.count());
  EXPECT_LE(run.peakRssKiB, kPeakRssLimitKiB);
  EXPECT_GE(hostile.Requests().size(), 1u);

  // The eleven others give their lines, in catalogue order.
  if (c.output != nullptr && std::string_view(c.output) == "--json") {
    std::size_t at = 0;
    for (int n = 1; n <= kServiceCount; ++n) {
      const std::string item = "{\"service\": " + std::to_string(n) + ", \"link\": \"" +
                               (n == c.service ? std::string() : "http://" + demo_->Host(n) + "/");
      const std::size_t found = run.out.find(item, at);
      EXPECT_EQ(found != std::string::npos, n != c.service) << "service " << n;
      if (found != std::string::npos) at = found + item.size();
    }
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    return;
  }
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), kServiceCount - 1u) << run.out.substr(0, 2000);
  std::size_t line = 0;
  for (int n = 1; n <= kServiceCount; ++n) {
    if (n == c.service) continue;
    std::string text = std::move(lines[line++]);
    if (c.output != nullptr) {  // --raw: CR LF line ends
      ASSERT_TRUE(text.ends_with("\r")) << "service " << n;
      text.pop_back();
    }
    const std::string prefix = "http://" + demo_->Host(n) + "/";
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << "service " << n << ": " << text.substr(0, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileService, ::testing::ValuesIn(kServiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Many bombs at once, and costly patterns, against services of the settings file's own.

// A settings file of one service per definition, each "[service.NAME]\n..." with "{url}" for the
// server's base address, asked in the order given.
std::string OwnServices(const TempDir& dir,
                        const std::vector<std::pair<std::string, std::string>>& defs, int port) {
  std::string text;
  std::string ask;
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  for (const auto& [name, keys] : defs) {
    std::string body = keys;
    for (std::size_t at = body.find("{base}"); at != std::string::npos; at = body.find("{base}"))
      body.replace(at, 6, base);
    text += "[service." + name + "]\n" + body;
    ask += " " + name;
  }
  return dir.Write("own.ini", text + "[services]\nask =" + ask + "\n");
}

// Sixteen addresses at once, each asking four services that all answer with a 2 MiB gzip bomb
// (64 MiB once decoded, the per-answer cap): every answer's bytes draw on the process's answer
// budget (256 MiB), so the peak stays bounded whatever --jobs multiplies. Measured in one run:
// 1,480 MiB peak before the budget, 300 MiB with it (the bound here is 400 MiB); each service
// fails as over a size cap, the bombs that found the budget spent with its message.
TEST(HostileBombsAtOnce, StayWithinTheProcessBudget) {
  // A sanitizer's shadow memory and tenfold slower decoding say nothing of this bound: the slow
  // client lets the bomb server's sends time out before the budget is reached.
  if (kSlowdown > 1) GTEST_SKIP() << "a memory bound of the plain build";
  ScriptedServer bombs(GzipBombAnswer("text/html; charset=utf-8"));
  ASSERT_TRUE(bombs.ok());
  TempDir dir;
  const std::string config =
      OwnServices(dir,
                  {{"p", "url = {base}p?u={url}\npattern = \"(http://[^\"]+)\"\n"},
                   {"m", "url = {base}m?u={url}\nleft = <a>\nright = </a>\n"},
                   {"j", "url = {base}j?u={url}\njson = /a\n"},
                   {"w", "url = {base}w?u={url}\n"}},
                  bombs.port());
  std::vector<std::string> args = {"--config", config, "--timeout",  "60",
                                   "--jobs",   "16",   "--parallel", "--verbose"};
  for (int i = 1; i <= 16; ++i) args.push_back("example.com/" + std::to_string(i));
  const ChildRun run = RunCli(args, 300s);
  bombs.Stop();
  ASSERT_TRUE(run.reported);
  std::cout << "[hostile] bombs at once: " << run.wallMs << " ms, peak " << run.peakRssKiB / 1024
            << " MiB\n";
  EXPECT_FALSE(run.killed);
  EXPECT_EQ(run.exitStatus, 1) << run.err.substr(0, 2000);
  EXPECT_FALSE(SanitizerReport(run.err)) << run.err;
  EXPECT_LE(run.peakRssKiB, 2 * kPeakRssLimitKiB);
  for (const std::string& line : Lines(run.out)) EXPECT_TRUE(line.starts_with("# ")) << line;
  // Every service of every address says why, and each why is a size cap.
  const std::regex reason(R"(service \d \([pmjw]\): (.+) \(HTTP 200\))");
  int reasons = 0;
  for (const std::string& line : Lines(run.err)) {
    std::smatch m;
    if (!std::regex_match(line, m, reason)) continue;
    ++reasons;
    EXPECT_TRUE(m[1].str() == "decoded body over a size cap" ||
                m[1].str() == "answers at once over the process's size budget")
        << line;
  }
  EXPECT_EQ(reasons, 64) << run.err.substr(0, 2000);
}

// What --verbose says of a service and what the run's summary counts name the same failure.
struct AgreementCase {
  const char* name;
  std::string keys;  // the service's definition, "{base}" for the server's address
  Script script;
  std::string reason;   // the service's reason in --verbose
  std::string counted;  // the kind the summary counts
};

void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

std::string WithRetryAfter(std::size_t bytes) {
  return "HTTP/1.1 429 Too Many Requests\r\nRetry-After: " + std::string(bytes, '1') +
         "\r\nContent-Length: 4\r\n\r\nslow";
}

const std::string kFortyMiBLink = "http://s.example/" + std::string(40 * kMiB, 'x');

const std::vector<AgreementCase> kAgreementCases = {
    {"BodyOver32MiBAsTheWholeAnswer", "url = {base}?u={url}\n",
     Flood(
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFortyMiBLink.size()) + "\r\n\r\n",
         kFortyMiBLink, 1),
     "body over the size cap", "over a size cap"},
    // The pattern finds the one link in the 32 MiB that were read: too long to be a link.
    {"BodyOver32MiBToAPattern", "url = {base}?u={url}\npattern = (http://s\\.example/x+)\n",
     Flood(
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFortyMiBLink.size()) + "\r\n\r\n",
         kFortyMiBLink, 1),
     "not a link", "not a link"},
    {"RateLimitedWithA200KBRetryAfter", "url = {base}?u={url}\n",
     [](ScriptedConnection& c) { c.Send(WithRetryAfter(200'000)); }, "rate limited",
     "rate limited"},
    {"RateLimitedWithA60KiBRetryAfter", "url = {base}?u={url}\n",
     [](ScriptedConnection& c) { c.Send(WithRetryAfter(60 << 10)); }, "rate limited",
     "rate limited"},
    {"HeaderLineOf1MiB", "url = {base}?u={url}\n",
     [](ScriptedConnection& c) {
       c.Send("HTTP/1.1 200 OK\r\nX-Long: " + std::string(kMiB, 'l') +
              "\r\nContent-Length: 2\r\n\r\nok");
     },
     "header line over the size cap", "over a size cap"},
    {"GzipBomb", "url = {base}?u={url}\n", GzipBombAnswer("text/plain"),
     "decoded body over a size cap", "over a size cap"},
    {"RecursivePattern", "url = {base}?u={url}\npattern = (a(?R)?b)\n",
     [](ScriptedConnection& c) {
       c.Send(CannedResponse(200, "Content-Type: text/plain\r\n", std::string(4 * kMiB, 'a')));
     },
     "pattern too costly", "pattern too costly"},
};

class HostileAgreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(HostileAgreement, ServiceReasonAndSummaryNameTheSameFailure) {
  const AgreementCase& c = GetParam();
  ScriptedServer server(c.script);
  ASSERT_TRUE(server.ok());
  TempDir dir;
  const std::string config = OwnServices(dir, {{"x", c.keys}}, server.port());
  const ChildRun run =
      RunCli({"--config", config, "--timeout", "20", "--verbose", "example.com/agree"}, 120s);
  server.Stop();
  ASSERT_TRUE(run.reported);
  std::cout << "[hostile] agreement " << c.name << ": " << run.wallMs << " ms, peak "
            << run.peakRssKiB / 1024 << " MiB\n";
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_FALSE(run.killed);
  EXPECT_LE(run.peakRssKiB, kPeakRssLimitKiB);
  const std::vector<std::string> lines = Lines(run.err);
  const std::string said = "service 1 (x): " + c.reason + " (HTTP ";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.starts_with(said); }),
            1)
      << run.err.substr(0, 2000);
  EXPECT_NE(run.err.find("brevimo-cli: no link for 'example.com/agree': 1 " + c.counted + "\n"),
            std::string::npos)
      << run.err.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileAgreement, ::testing::ValuesIn(kAgreementCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Faults of the standard streams.

enum class StdIn { kFeed, kDirectory };
enum class StdOut { kPipe, kDevFull, kClosed, kTerminal, kPipeClosedAfterOneByte };
enum class Services { kDemo, kDemoWithControlLink, kNone };

const std::string kControlLink = "http://s.example/\x1b[31m\x07";

// The test's side of the child's standard input, and what it printed so far.
class Feed {
 public:
  Feed(int in, pid_t group) : in_(in), group_(group) {}
  // False once the program stopped reading.
  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Waits until standard output holds `lines` lines.
  bool WaitForLines(std::size_t lines, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit * kSlowdown;
    while (std::chrono::steady_clock::now() < end) {
      if (Lines(Output()).size() >= lines && Output().ends_with('\n')) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // SIGINT to the program (the launcher ignores it and reports).
  void Interrupt() { ::kill(-group_, SIGINT); }

  std::string Output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  void Append(const char* bytes, std::size_t size) {
    std::lock_guard lock(mutex_);
    output_.append(bytes, size);
  }

 private:
  int in_;
  pid_t group_;
  std::mutex mutex_;
  std::string output_;
};

struct StreamCase {
  const char* name;
  std::vector<std::string> args;  // after --config and --timeout
  Services services;
  StdIn in;
  StdOut out;
  std::function<void(Feed&)> feed;  // nullptr: standard input ends at once
  int exitStatus;                   // -1 when a signal ends the program
  int signal;
  std::function<void(const std::string& out, const std::string& err)> check;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Runs brevimo-cli through the launcher with the case's standard streams, feeding standard input
// and collecting standard output as it goes.
ChildRun RunWithStreams(const StreamCase& c, const std::vector<std::string>& args) {
  TempDir dir;
  const std::string report = dir.Path("report");
  std::vector<std::string> argv = {BREVIMO_HOSTILE_LAUNCHER, report, "120000", BREVIMO_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (c.in == StdIn::kFeed) {
    if (::pipe2(in, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, dir.Path("").c_str(), O_RDONLY, 0);
  }
  switch (c.out) {
    case StdOut::kPipe:
    case StdOut::kPipeClosedAfterOneByte:
      if (::pipe2(out, O_CLOEXEC) != 0) return {};
      break;
    case StdOut::kTerminal: {
      termios raw{};
      ::cfmakeraw(&raw);  // no LF to CR LF: the bytes as the program wrote them
      if (::openpty(&out[0], &out[1], nullptr, &raw, nullptr) != 0) return {};
      ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
      ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
      break;
    }
    case StdOut::kDevFull:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case StdOut::kClosed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
  }
  if (out[1] >= 0) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, dir.Path("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Default SIGPIPE and SIGINT whatever the test process does; a group of its own to interrupt.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (in[0] >= 0) ::close(in[0]);
  if (out[1] >= 0) ::close(out[1]);

  Feed feed(in[1], pid);
  std::thread reader([&] {
    if (out[0] < 0) return;
    char buffer[65536];
    const std::size_t wanted = c.out == StdOut::kPipeClosedAfterOneByte ? 1 : sizeof buffer;
    for (ssize_t n; (n = ::read(out[0], buffer, wanted)) > 0 || (n < 0 && errno == EINTR);) {
      if (n > 0) feed.Append(buffer, static_cast<std::size_t>(n));
      if (c.out == StdOut::kPipeClosedAfterOneByte) break;
    }
    ::close(out[0]);
  });
  if (spawned == 0 && c.feed) c.feed(feed);
  if (in[1] >= 0) ::close(in[1]);
  int status = 0;
  while (spawned == 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  reader.join();

  ChildRun run;
  run.out = feed.Output();
  run.err = dir.Read("err");
  std::istringstream line(dir.Read("report"));
  std::string w1, w2, w3, w4, w5;
  int killed = 0;
  if (spawned == 0 && line >> w1 >> run.exitStatus >> w2 >> run.signal >> w3 >> killed >> w4 >>
                          run.peakRssKiB >> w5 >> run.wallMs) {
    run.reported = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.killed = killed != 0;
  }
  return run;
}

std::size_t LinkLines(const std::string& out) {
  std::size_t count = 0;
  for (const std::string& line : Lines(out)) count += !line.empty() && !line.starts_with("# ");
  return count;
}

auto ErrHolds(std::string text) {
  return [text](const std::string&, const std::string& err) {
    EXPECT_NE(err.find(text), std::string::npos) << err;
  };
}

// A run of twelve links after "# ADDRESS", then `more`.
auto TwelveLinksFor(std::string address, std::string err) {
  return [address, err](const std::string& out, const std::string& errText) {
    EXPECT_TRUE(out.starts_with("# " + address + "\n")) << Printable(out);
    EXPECT_EQ(LinkLines(out), 12u) << out;
    EXPECT_NE(errText.find(err), std::string::npos) << errText;
  };
}

const std::vector<StreamCase> kStreamCases = {
    {"FullDisk",
     {"a.example"},
     Services::kDemo,
     StdIn::kFeed,
     StdOut::kDevFull,
     nullptr,
     3,
     0,
     ErrHolds("brevimo-cli: cannot write to standard output: No space left on device\n")},
    {"ClosedStandardOutput",
     {"a.example"},
     Services::kDemo,
     StdIn::kFeed,
     StdOut::kClosed,
     nullptr,
     3,
     0,
     ErrHolds("brevimo-cli: cannot write to standard output: Bad file descriptor\n")},
    // `yes example.com/a | brevimo-cli | head -c1`: the reader leaves, SIGPIPE ends the program.
    {"ReaderGone",
     {},
     Services::kDemo,
     StdIn::kFeed,
     StdOut::kPipeClosedAfterOneByte,
     [](Feed& feed) {
       const auto end = std::chrono::steady_clock::now() + 60s;
       while (std::chrono::steady_clock::now() < end && feed.Write("example.com/a\n")) {
       }
     },
     -1,
     SIGPIPE,
     nullptr},
    {"StandardInputIsADirectory",
     {},
     Services::kDemo,
     StdIn::kDirectory,
     StdOut::kPipe,
     nullptr,
     3,
     0,
     ErrHolds("brevimo-cli: cannot read standard input: Is a directory\n")},
    // Each line runs as soon as it is read; then a gigabyte without a line end is skipped in
    // constant memory.
    {"LinesRunAsTheyComeAndAGigabyteLineIsSkipped",
     {},
     Services::kDemo,
     StdIn::kFeed,
     StdOut::kPipe,
     [](Feed& feed) {
       feed.Write("example.com/first\n");
       ASSERT_TRUE(feed.WaitForLines(13, 30s)) << "nothing printed while input goes on";
       const std::string piece(kMiB, 'x');
       for (std::size_t sent = 0; sent < kGiB && feed.Write(piece); sent += kMiB) {
       }
       feed.Write("\nexample.com/last\n");
     },
     1,
     0,
     [](const std::string& out, const std::string& err) {
       EXPECT_EQ(LinkLines(out), 24u) << out;
       EXPECT_NE(out.find("\n# example.com/last\n"), std::string::npos) << out;
       EXPECT_EQ(err, "brevimo-cli: line 2 is longer than 1 MiB; skipped\n");
     }},
    {"TwoMiBLine",
     {},
     Services::kDemo,
     StdIn::kFeed,
     StdOut::kPipe,
     [](Feed& feed) { feed.Write(std::string(2 * kMiB, 'y') + "\nexample.com/after\n"); },
     1,
     0,
     TwelveLinksFor("example.com/after", "brevimo-cli: line 1 is longer than 1 MiB; skipped\n")},
    {"ByteOrderMarkAndCrLf",
     {},
     Services::kDemo,
     StdIn::kFeed,
     StdOut::kPipe,
     [](Feed& feed) {
       feed.Write(
           "\xEF\xBB\xBF"
           "example.com/bom\r\n");
     },
     0,
     0,
     TwelveLinksFor("example.com/bom", "")},
    {"InvalidUtf8Line",
     {},
     Services::kDemo,
     StdIn::kFeed,
     StdOut::kPipe,
     [](Feed& feed) { feed.Write("b\xC0\xAF\xFF\nexample.com/after\n"); },
     1,
     0,
     TwelveLinksFor("example.com/after", "brevimo-cli: line 1 is not valid UTF-8; skipped\n")},
    {"InvalidUtf8Argument",
     {"a.example", "\xC3\x28"},
     Services::kDemo,
     StdIn::kFeed,
     StdOut::kPipe,
     nullptr,
     2,
     0,
     [](const std::string& out, const std::string& err) {
       EXPECT_EQ(out, "");
       EXPECT_TRUE(err.starts_with("brevimo-cli: address 2 is not valid UTF-8\n")) << err;
     }},
    // What was printed before an interrupt stays.
    {"Interrupt",
     {},
     Services::kDemo,
     StdIn::kFeed,
     StdOut::kPipe,
     [](Feed& feed) {
       feed.Write("example.com/first\n");
       ASSERT_TRUE(feed.WaitForLines(13, 30s));
       feed.Interrupt();
     },
     -1,
     SIGINT,
     TwelveLinksFor("example.com/first", "")},
    {"RawRunsKeptApart",
     {"--raw", "a.example", "b.example"},
     Services::kDemo,
     StdIn::kFeed,
     StdOut::kPipe,
     nullptr,
     0,
     0,
     [](const std::string& out, const std::string&) {
       const std::regex run(R"((http://127\.0\.0\.1:\d+/[0-9A-Za-z]{6}\r\n){12})");
       const std::size_t gap = out.find("\r\n\r\n");
       ASSERT_NE(gap, std::string::npos) << Printable(out);
       EXPECT_TRUE(std::regex_match(out.substr(0, gap + 2), run)) << Printable(out);
       EXPECT_TRUE(std::regex_match(out.substr(gap + 4), run)) << Printable(out);
     }},
    {"NoLinkSaysWhy",
     {"example.com/none"},
     Services::kNone,
     StdIn::kFeed,
     StdOut::kPipe,
     nullptr,
     1,
     0,
     [](const std::string& out, const std::string& err) {
       EXPECT_EQ(out, "");
       EXPECT_TRUE(std::regex_match(
           err, std::regex("brevimo-cli: no link for 'example\\.com/none': 12 [a-z ]+\n")))
           << err;
     }},
    // The run may refuse a link holding control bytes; whichever it does, a terminal never gets
    // them raw from the text output, and --raw stays byte-exact.
    {"ControlBytesOnATerminal",
     {"example.com/t"},
     Services::kDemoWithControlLink,
     StdIn::kFeed,
     StdOut::kTerminal,
     nullptr,
     0,
     0,
     [](const std::string& out, const std::string&) {
       EXPECT_GE(LinkLines(out), 11u);
       for (unsigned char c : out) EXPECT_TRUE(c >= 0x20 || c == '\n') << Printable(out);
       if (out.find("s.example") != std::string::npos) {
         EXPECT_NE(out.find("\nhttp://s.example/\\x1b[31m\\x07\n"), std::string::npos)
             << Printable(out);
       }
     }},
    {"ControlBytesRawOnATerminal",
     {"--raw", "example.com/t"},
     Services::kDemoWithControlLink,
     StdIn::kFeed,
     StdOut::kTerminal,
     nullptr,
     0,
     0,
     [](const std::string& out, const std::string&) {
       EXPECT_GE(LinkLines(out), 11u);
       if (out.find("s.example") != std::string::npos) {
         EXPECT_NE(out.find("\r\n" + kControlLink + "\r\n"), std::string::npos) << Printable(out);
       }
     }},
};

class HostileStreams : public ::testing::TestWithParam<StreamCase> {
 protected:
  static void SetUpTestSuite() {
    demo_ = DemoServices::StartOnFreePorts().release();
    ::signal(SIGPIPE, SIG_IGN);  // the test's own writes to a program that is gone
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  static DemoServices* demo_;
};
DemoServices* HostileStreams::demo_ = nullptr;

TEST_P(HostileStreams, EndAsDocumentedAndKeepWhatWasPrinted) {
  const StreamCase& c = GetParam();
  ASSERT_NE(demo_, nullptr);
  ScriptedServer control([](ScriptedConnection& connection) {
    connection.Send(CannedResponse(200, "Content-Type: text/plain\r\n", kControlLink));
  });
  ASSERT_TRUE(control.ok());
  std::array<int, kServiceCount> ports{};
  for (int n = 1; n <= kServiceCount; ++n) {
    ports[n - 1] = c.services == Services::kNone ? test::ClosedPort() : demo_->PortBase() + n;
  }
  if (c.services == Services::kDemoWithControlLink) ports[6] = control.port();
  TempDir dir;
  std::vector<std::string> args = {"--config", ConfigFor(dir, ports), "--timeout", "5"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ChildRun run = RunWithStreams(c, args);
  ASSERT_TRUE(run.reported);
  std::cout << "[hostile] streams " << c.name << ": " << run.wallMs << " ms, peak "
            << run.peakRssKiB / 1024 << " MiB\n";
  EXPECT_FALSE(run.killed);
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
  EXPECT_EQ(run.signal, c.signal) << run.err;
  EXPECT_FALSE(SanitizerReport(run.err)) << run.err;
  // Input is read line by line: a gigabyte line costs no more than a short one.
  EXPECT_LE(run.peakRssKiB, kPeakRssLimitKiB / 4);
  if (c.check) c.check(run.out, run.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileStreams, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brevimo
