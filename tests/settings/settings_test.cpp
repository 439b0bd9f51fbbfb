#include "settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#ifdef _WIN32
#include <process.h>
#else
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <system_error>

#include "support/error_text.h"

namespace brevimo {
namespace {

using test::ErrorText;

TEST(Settings, BuiltInValuesPointAtTheDemoServicesAndReservedDomains) {
  const Settings s = BuiltInSettings();
  for (int n = 1; n <= kServiceCount; ++n) {
    EXPECT_EQ(s.hosts[n - 1], "127.0.0.1:" + std::to_string(18080 + n));
  }
  for (const std::string& value : {s.requestedDomain, s.portalHost, s.contactAddress}) {
    const bool reserved = value.ends_with("example.com") || value.ends_with("example.org");
    EXPECT_TRUE(reserved) << value;
  }
  EXPECT_FALSE(s.referralCode.empty());
}

TEST(Settings, FileOverridesOnlyTheKeysItNames) {
  const SettingsLoad load = ParseSettings(
      "\xEF\xBB\xBF; comment\n"
      "# another comment\n"
      "[service3]\n"
      "  host =  shorten.example.net  \n"
      "\n"
      "[service2]\n"
      "host=s2.example.net:8080\n"
      "requestedDomain = tiny.example.net\n"
      "[service12]\n"
      "host = 10.0.0.1\n"
      "[support]\n"
      "referralCode = abc123\n"
      "[about]\n"
      "contactAddress = 维护者 <someone@example.org>\n",
      "f.ini");
  ASSERT_TRUE(load) << load.error();
  const Settings builtIn = BuiltInSettings();
  EXPECT_EQ(load->hosts[0], builtIn.hosts[0]);
  EXPECT_EQ(load->hosts[1], "s2.example.net:8080");
  EXPECT_EQ(load->hosts[2], "shorten.example.net");
  EXPECT_EQ(load->hosts[11], "10.0.0.1");
  EXPECT_EQ(load->requestedDomain, "tiny.example.net");
  EXPECT_EQ(load->portalHost, builtIn.portalHost);
  EXPECT_EQ(load->referralCode, "abc123");
  EXPECT_EQ(load->contactAddress, "维护者 <someone@example.org>");
  // Lines that end in CR alone, CR LF or LF are read alike: no key is dropped unseen.
  for (const char* text : {"[service3]\rhost = cr.example\r[service4]\rhost = d.example",
                           "[service3]\r\nhost = cr.example\n[service4]\r\rhost = d.example\r\n"}) {
    const SettingsLoad lines = ParseSettings(text, "f.ini");
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(lines->hosts[2], "cr.example");
    EXPECT_EQ(lines->hosts[3], "d.example");
  }
}

TEST(Settings, ErrorsNameTheFileAndTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[service1]\nhost = a\n[servers]\nhost = b\n", "f.ini:3: unknown section [servers]"},
      {"[service1]\nhost = a\n[service13]\n", "f.ini:3: unknown section [service13]"},
      {"[service01]\nhost = a\n", "f.ini:1: unknown section [service01]"},
      {"[service1]\n\nport = 80\n", "f.ini:3: unknown key 'port' in section [service1]"},
      {"[service1]\nrequestedDomain = x\n",
       "f.ini:2: unknown key 'requestedDomain' in section [service1]"},
      {"[Support]\nportalHost = x\n", "f.ini:1: unknown section [Support]"},
      {"host = a\n[service1]\n", "f.ini:1: key 'host' stands outside any section"},
      {"[service1]\nhost a\n", "f.ini:2: '=' character not found in line"},
      {"[service1]\nhost = a\nhost = b\n", "f.ini:3: key host given twice in [service1]"},
      {"[service3]\nhost = a\n\n[about]\n[service3]\n", "f.ini:5: section [service3] given twice"},
      {"[about]\n[about]\ncontactAddress = a\n", "f.ini:2: section [about] given twice"},
      {"[service3]\nhost = a\n[support]\n [ service3 ] \n",
       "f.ini:4: section [service3] given twice"},
      {"[service1]\n=a\n", "f.ini:2: key expected"},
      // The earliest line with a fault is the one reported.
      {"[service1]\nhost = a b\n[nosuch]\nhost\n",
       "f.ini:2: [service1] host: a host name with an optional :port, or an [IPv6 address], is "
       "expected, not 'a b'"},
      {"[nosuch]\n[service1]\nhost = a\nhost = b\n", "f.ini:1: unknown section [nosuch]"},
      {"[service1]\nhost = a\nport = 1\n[service1\n",
       "f.ini:3: unknown key 'port' in section [service1]"},
      // Control bytes in the offending text are shown escaped.
      {"[serv\x01ice]\n", "f.ini:1: unknown section [serv\\x01ice]"},
      {"[service1]\nho\tst = a\n", "f.ini:2: unknown key 'ho\\tst' in section [service1]"},
      {"[service1]\nho\x02st\x7f = a\n",
       "f.ini:2: unknown key 'ho\\x02st\\x7f' in section [service1]"},
      {"[service1]\nho\rst = a\n", "f.ini:2: '=' character not found in line"},  // CR ends it
      {"[service1]\nhost = a\x1b[31mb\n",
       "f.ini:2: [service1] host: a host name with an optional :port, or an [IPv6 address], is "
       "expected, not 'a\\x1b[31mb'"},
      // C1 controls written in UTF-8 and bytes that are not UTF-8 at all; other UTF-8 stays.
      {"[\xC2\x9B\xFF\xE4\xB8\xAD]\n", "f.ini:1: unknown section [\\u009b\\xff\xE4\xB8\xAD]"},
      {"[service1\nhost = a\n", "f.ini:1: unmatched '['"},
      {"[tls]\ncaPath = /etc/ssl/certs\n", "f.ini:2: unknown key 'caPath' in section [tls]"},
      {"[tls]\ncaFile =\n", "f.ini:2: [tls] caFile: a file name is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SettingsLoad load = ParseSettings(c.text, "f.ini");
    EXPECT_EQ(ErrorText(load), c.error);
    EXPECT_FALSE(load.has_value());  // nothing of a refused file is used
  }
}

TEST(Settings, ACaFileMessageQuotesAtMost200BytesOfThePath) {
  const SettingsLoad load =
      ParseSettings("[tls]\ncaFile = " + std::string(5000, 'c') + "\n", "f.ini");
  const std::string error = ErrorText(load);
  EXPECT_TRUE(error.starts_with("f.ini:2: [tls] caFile: " + std::string(200, 'c') + "...: "))
      << error;
  EXPECT_LT(error.size(), 300u);
}

TEST(Settings, AProxyIsAnHttpAddressWithHostAndPort) {
  const struct {
    const char* value;
    const char* proxy;  // nullptr: refused
  } cases[] = {
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"HTTP://10.0.0.1:8080/", "http://10.0.0.1:8080"},
      {"http://[::1]:3128", "http://[::1]:3128"},
      {"", ""},                           // the system's proxy settings
      {"http://proxy.example", nullptr},  // a proxy's port has no default all clients agree on
      {"http://[::1]", nullptr},
      {"https://proxy.example:3128", nullptr},
      {"socks5://proxy.example:1080", nullptr},
      {"proxy.example:3128", nullptr},
      {"http://user@proxy.example:3128", nullptr},
      {"http://proxy.example:3128/path", nullptr},
      {"http://proxy.example:0", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const SettingsLoad load =
        ParseSettings(std::string("[net]\nproxy = ") + c.value + "\n", "f.ini");
    if (c.proxy == nullptr) {
      EXPECT_EQ(
          ErrorText(load),
          std::string("f.ini:2: [net] proxy: http://HOST:PORT is expected, not '") + c.value + "'");
    } else {
      EXPECT_TRUE(load) << load.error();
      EXPECT_EQ(load->proxy, c.proxy);
    }
  }
  EXPECT_EQ(ErrorText(ParseSettings("[net]\nProxy = x\n", "f.ini")),
            "f.ini:2: unknown key 'Proxy' in section [net]");
  EXPECT_EQ(BuiltInSettings().proxy, "");
}

TEST(Settings, TheHistorySectionSaysWhetherAndHowMuchIsKept) {
  EXPECT_TRUE(BuiltInSettings().historyKeep);
  EXPECT_EQ(BuiltInSettings().historyMaxEntries, 100000u);
  const SettingsLoad load = ParseSettings("[history]\nkeep = no\nmaxEntries = 7\n", "f.ini");
  ASSERT_TRUE(load) << load.error();
  EXPECT_FALSE(load->historyKeep);
  EXPECT_EQ(load->historyMaxEntries, 7u);
  const struct {
    const char* text;
    const char* error;
  } faults[] = {
      {"keep = off", "f.ini:2: [history] keep: yes or no is expected, not 'off'"},
      {"maxEntries = 0",
       "f.ini:2: [history] maxEntries: a whole number from 1 to 10000000 is expected, not '0'"},
      {"maxEntries = -5",
       "f.ini:2: [history] maxEntries: a whole number from 1 to 10000000 is expected, not '-5'"},
      {"size = 5", "f.ini:2: unknown key 'size' in section [history]"},
  };
  for (const auto& f : faults) {
    EXPECT_EQ(ErrorText(ParseSettings(std::string("[history]\n") + f.text + "\n", "f.ini")),
              f.error);
  }
}

// What a [service3] host error says, by the kind of fault.
std::string HostError(const std::string& value, const std::string& expected) {
  return "f.ini:2: [service3] host: " + expected + ", not '" + value + "'";
}

TEST(Settings, HostsTakeAPortFrom1To65535AndIPv6InBrackets) {
  const std::string name = "a host name with an optional :port, or an [IPv6 address], is expected";
  const std::string port = "a port from 1 to 65535 is expected after ':'";
  const std::string ipv6 = "a valid IPv6 address in brackets, as in [::1]:18083, is expected";
  const struct {
    const char* value;
    const std::string* fault;  // nullptr: accepted
  } cases[] = {
      {"a", nullptr},
      {"shorten.example.net:1", nullptr},
      {"127.0.0.1:65535", nullptr},
      {"[::1]", nullptr},
      {"[::1]:18083", nullptr},
      {"[2001:db8::1]", nullptr},
      {"[2001:DB8:0:0:0:0:0:1]:80", nullptr},
      {"[::ffff:192.0.2.1]:8080", nullptr},
      {"[::]", nullptr},
      {"[1:2:3:4:5:6:7::]", nullptr},  // "::" stands for one group or more
      {"", &name},
      {"a b", &name},
      {"a/b", &name},
      {"a@b", &name},
      {"a]", &name},
      {"a[b", &name},
      {"[::1]x", &name},
      {"[::1]]", &name},
      {"a:0", &port},
      {"a:65536", &port},
      {"a:", &port},
      {"a:+80", &port},
      {"a:-1", &port},
      {"a:8x", &port},
      {"a:99999999999999999999", &port},
      {":80", &name},
      {"[::1]:", &port},
      {"[::1]:0", &port},
      {"[::1]:70000", &port},
      {"::1", &ipv6},
      {"2001:db8::1:80", &ipv6},
      {"[]", &ipv6},
      {"[::1", &ipv6},
      {"[::1%eth0]", &ipv6},
      {"[fe80::1%25eth0]:80", &ipv6},
      {"[1.2.3.4]", &ipv6},
      {"[a.example]:80", &ipv6},
      {"[g::1]", &ipv6},
      {"[1::2::3]", &ipv6},
      {"[12345::]", &ipv6},
      {"[1:2:3:4:5:6:7:8:9]", &ipv6},
      {"[::256.0.0.1]", &ipv6},
      {"[::01.2.3.4]", &ipv6},
      {"[1:2:3:4:5:6::1.2.3.4]", &ipv6},  // eight groups besides the "::"
      {"[[::1]]", &ipv6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const SettingsLoad load =
        ParseSettings(std::string("[service3]\nhost = ") + c.value + "\n", "f.ini");
    if (c.fault == nullptr) {
      EXPECT_TRUE(load) << load.error();
      EXPECT_EQ(load->hosts[2], c.value);
    } else {
      EXPECT_EQ(ErrorText(load), HostError(c.value, *c.fault));
    }
  }
  const SettingsLoad portal = ParseSettings("[support]\nportalHost = [::1]:8080\n", "f.ini");
  EXPECT_TRUE(portal) << portal.error();
  EXPECT_EQ(portal->portalHost, "[::1]:8080");
  EXPECT_EQ(ErrorText(ParseSettings("[support]\nportalHost = p:0\n", "f.ini")),
            "f.ini:2: [support] portalHost: " + port + ", not 'p:0'");
}

#ifndef _WIN32
// The bracketed form takes exactly the IPv6 texts that the system's own parser takes: random
// strings built from the pieces of such addresses, near misses included.
TEST(Settings, BracketsTakeWhatInetPtonTakes) {
  const char* const pieces[] = {
      "0", "1",       "ab",        "fFfF",      "12345",    "db8", ":", "::", ":",    ":",
      ".", "1.2.3.4", "255.0.0.1", "256.1.1.1", "01.2.3.4", "1.2", "%", "g",  "00000"};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> count(1, 14);
  std::uniform_int_distribution<int> pick(0, std::size(pieces) - 1);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string address;
    for (int n = count(random); n > 0; --n) address += pieces[pick(random)];
    unsigned char bytes[16];
    const bool valid = ::inet_pton(AF_INET6, address.c_str(), bytes) == 1;
    const SettingsLoad load = ParseSettings("[service3]\nhost = [" + address + "]\n", "f.ini");
    ASSERT_EQ(load.has_value(), valid) << address << ": " << ErrorText(load);
    accepted += valid ? 1 : 0;
  }
  EXPECT_GT(accepted, 100);  // the generator reaches valid addresses, not only faults
}
#endif

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return ::getpid();
#endif
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("brevimo-settings-" + std::to_string(ProcessId()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// Each case makes its path in the temporary directory; "@" in the error stands for the path.
TEST_F(SettingsFile, OnlyARegularFileIsReadAndEachFaultIsNamed) {
  const auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
#ifndef _WIN32  // symbolic links, FIFOs and devices: POSIX file kinds
  const auto symlink = [](const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_symlink(target, link);
    return link;
  };
  const auto fifo = [](const std::filesystem::path& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  };
#endif
  const std::string loop = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
  const std::filesystem::path d = dir_;
  const struct {
    const char* name;
    std::function<std::filesystem::path()> make;
    bool mustExist;
    std::string error;
    bool reads = false;  // the file's [service5] host = e takes effect
  } cases[] = {
      {"missing, optional", [&] { return d / "absent.ini"; }, false, ""},
      {"missing, required", [&] { return d / "absent.ini"; }, true, "@: no such file"},
      {"missing directory on the way", [&] { return d / "no" / "brevimo.ini"; }, true,
       "@: no such file"},
      {"regular file", [&] { return write(d / "ok.ini", "[service5]\nhost = e\n"); }, true, "",
       true},
#ifndef _WIN32
      {"dangling symbolic link, optional", [&] { return symlink(d / "absent", d / "link.ini"); },
       false, "@: no such file (a symbolic link to nothing)"},
      {"symbolic link to a regular file",
       [&] { return symlink(write(d / "ok.ini", "[service5]\nhost = e\n"), d / "link.ini"); }, true,
       "", true},
#endif
      {"directory", [&] { return d; }, false, "@: not a regular file"},
#ifndef _WIN32
      {"FIFO", [&] { return fifo(d / "fifo.ini"); }, false, "@: not a regular file"},
      {"symbolic link to a FIFO", [&] { return symlink(fifo(d / "fifo"), d / "link.ini"); }, true,
       "@: not a regular file"},
      {"character device", [] { return std::filesystem::path("/dev/zero"); }, false,
       "@: not a regular file"},
      {"symbolic link loop",
       [&] {
         symlink(d / "b.ini", d / "a.ini");
         return symlink(d / "a.ini", d / "b.ini");
       },
       false, "@: " + loop},
#endif
      {"one byte over 1 MiB", [&] { return write(d / "big.ini", std::string(1048577, ';')); }, true,
       "@: larger than 1 MiB"},
#ifndef _WIN32  // no control characters in Windows file names
      {"control byte in the name", [&] { return write(d / "a\x1b[2Jb.ini", "[x]\n"); }, true,
       (d / "a\\x1b[2Jb.ini").string() + ":1: unknown section [x]"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const std::filesystem::path path = c.make();
    std::string expected = c.error;
    if (const auto at = expected.find('@'); at != std::string::npos) {
      expected.replace(at, 1, path.string());
    }
    const SettingsLoad load = LoadSettings(path, c.mustExist);
    EXPECT_EQ(ErrorText(load), expected);
    EXPECT_EQ(load.value_or(BuiltInSettings()).hosts[4],
              c.reads ? "e" : BuiltInSettings().hosts[4]);
  }
}

// [tls] caFile is read with the settings, a relative path from the settings file's folder; a
// fault names the settings file and line, then the CA file. "@" stands for the folder.
TEST_F(SettingsFile, CaFileIsReadFromBesideTheSettingsAndEachFaultIsNamed) {
  const std::string pem =
      "-----BEGIN CERTIFICATE-----\r\nMAowAwIBATAAAwEA\r\n-----END CERTIFICATE-----\r\n";
  const std::string block =
      "-----BEGIN CERTIFICATE-----\nMAowAwIBATAAAwEA\n-----END CERTIFICATE-----\n";
  const std::map<std::string, std::string> files = {
      {"ca.pem", pem},
      {"notes.txt", "no certificate here\n"},
      {"key.pem", "-----BEGIN PRIVATE KEY-----\nTUlJQg==\n-----END PRIVATE KEY-----\n"},
      {"broken.pem",
       block + "-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----\n"},
      {"cut.pem", block + "-----BEGIN CERTIFICATE-----\nTUlJQg==\n"},
      {"nocert.pem", block + "-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END CERTIFICATE-----\n"},
  };
  for (const auto& [name, text] : files) std::ofstream(dir_ / name, std::ios::binary) << text;
  const std::string folder = dir_.string();
  const auto in = [&](const std::string& name) { return (dir_ / name).string(); };
  const struct {
    std::string caFile;
    std::string fault;  // after "[tls] caFile: "
  } cases[] = {
      {"ca.pem", ""},
      {in("ca.pem"), ""},
      {"absent.pem", in("absent.pem") + ": no such file"},
      {"notes.txt", in("notes.txt") + ": holds no PEM certificate"},
      {"key.pem", in("key.pem") + ": holds no PEM certificate"},
      {"broken.pem", in("broken.pem") + ": a certificate in it is not valid PEM"},
      {"cut.pem", in("cut.pem") + ": a certificate in it is not valid PEM"},
      {"nocert.pem", in("nocert.pem") + ": a certificate in it is not valid PEM"},
      {".", in(".") + ": not a regular file"},
  };
  const auto settingsPath = dir_ / "brevimo.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caFile);
    std::ofstream(settingsPath) << "[service5]\nhost = e\n[tls]\ncaFile = " << c.caFile << "\n";
    const SettingsLoad load = LoadSettings(settingsPath, true);
    if (c.fault.empty()) {
      EXPECT_TRUE(load) << load.error();
      EXPECT_EQ(load->tlsCaFile, in("ca.pem"));
      EXPECT_EQ(load->tlsCaPem, pem);
    } else {
      EXPECT_EQ(ErrorText(load), settingsPath.string() + ":4: [tls] caFile: " + c.fault);
    }
  }
}

TEST_F(SettingsFile, AFileOfExactly1MiBIsRead) {
  const std::string tail = "[service5]\nhost = e\n";
  const auto path = dir_ / "full.ini";
  std::ofstream(path, std::ios::binary) << std::string(1048576 - tail.size() - 1, ';') << "\n"
                                        << tail;
  ASSERT_EQ(std::filesystem::file_size(path), 1048576u);
  const SettingsLoad load = LoadSettings(path, true);
  EXPECT_TRUE(load) << load.error();
  EXPECT_EQ(load->hosts[4], "e");
}

#ifndef _WIN32
// Permissions bind everyone but root, so as root the load runs in a child that gives root up.
using SettingsFileDeathTest = SettingsFile;

void LoadAsSomeoneElse(const std::filesystem::path& path) {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::exit(3);
  std::fputs(ErrorText(LoadSettings(path, false)).c_str(), stderr);
  std::exit(0);
}

TEST_F(SettingsFileDeathTest, PermissionDeniedIsReportedAsSuch) {
  const auto locked = dir_ / "locked.ini";
  std::ofstream(locked) << "[service1]\n";
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  const auto closedDir = dir_ / "closed";
  std::filesystem::create_directory(closedDir);
  std::ofstream(closedDir / "brevimo.ini") << "[service1]\n";
  std::filesystem::permissions(closedDir, std::filesystem::perms::none);

  EXPECT_EXIT(LoadAsSomeoneElse(locked), ::testing::ExitedWithCode(0),
              "^" + locked.string() + ": Permission denied$");
  EXPECT_EXIT(LoadAsSomeoneElse(closedDir / "brevimo.ini"), ::testing::ExitedWithCode(0),
              "^" + (closedDir / "brevimo.ini").string() + ": Permission denied$");
  std::filesystem::permissions(closedDir, std::filesystem::perms::owner_all);
}
#endif

TEST_F(SettingsFile, ReadsTheFileAndNamesItInErrors) {
  const auto path = dir_ / "brevimo.ini";
  std::ofstream(path) << "[service5]\nhost = five.example.net\n";
  EXPECT_EQ(LoadSettings(path, true)->hosts[4], "five.example.net");
  std::ofstream(path) << "[service5]\nhots = x\n";
  EXPECT_EQ(ErrorText(LoadSettings(path, false)),
            path.string() + ":2: unknown key 'hots' in section [service5]");
}

#ifdef _WIN32
TEST(SettingsLocation, DefaultPathIsUnderRoamingAppData) {
  const wchar_t* old = _wgetenv(L"APPDATA");
  const std::wstring saved = old != nullptr ? old : L"";

  // A folder name outside every ANSI code page: the path must come through as UTF-16.
  ASSERT_EQ(_wputenv_s(L"APPDATA", L"C:\\Users\\\u4F8B\\AppData\\Roaming"), 0);
  EXPECT_EQ(DefaultSettingsPath().wstring(),
            std::wstring(L"C:\\Users\\\u4F8B\\AppData\\Roaming\\Brevimo\\brevimo.ini"));
  // Without the variable (or with a relative one) the system's own folder serves.
  ASSERT_EQ(_wputenv_s(L"APPDATA", L"relative"), 0);
  const std::filesystem::path fallback = DefaultSettingsPath();
  EXPECT_TRUE(fallback.is_absolute()) << fallback.string();
  EXPECT_EQ(fallback.filename(), "brevimo.ini");
  EXPECT_EQ(fallback.parent_path().filename(), "Brevimo");
  _wputenv_s(L"APPDATA", saved.c_str());

  // The history is the machine's own: under the local application data folder.
  const wchar_t* oldLocal = _wgetenv(L"LOCALAPPDATA");
  const std::wstring savedLocal = oldLocal != nullptr ? oldLocal : L"";
  ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\\u4F8B\\AppData\\Local"), 0);
  EXPECT_EQ(DefaultHistoryPath().wstring(),
            std::wstring(L"C:\\Users\\\u4F8B\\AppData\\Local\\Brevimo\\history.jsonl"));
  _wputenv_s(L"LOCALAPPDATA", savedLocal.c_str());
}
#else
TEST_F(SettingsFile, DefaultPathFollowsXdgConfigHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string savedXdg = oldXdg != nullptr ? oldXdg : "";
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome != nullptr ? oldHome : "";

  ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(DefaultSettingsPath(), std::filesystem::path("/x/config/brevimo/brevimo.ini"));
  ::setenv("HOME", "/home/someone", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DefaultSettingsPath(),
            std::filesystem::path("/home/someone/.config/brevimo/brevimo.ini"));
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(DefaultSettingsPath(),
            std::filesystem::path("/home/someone/.config/brevimo/brevimo.ini"));
  // The history follows XDG_STATE_HOME the same way.
  const char* oldState = std::getenv("XDG_STATE_HOME");
  const std::string savedState = oldState != nullptr ? oldState : "";
  ::setenv("XDG_STATE_HOME", "/x/state", 1);
  EXPECT_EQ(DefaultHistoryPath(), std::filesystem::path("/x/state/brevimo/history.jsonl"));
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(DefaultHistoryPath(),
            std::filesystem::path("/home/someone/.local/state/brevimo/history.jsonl"));
  ::unsetenv("HOME");  // no home: no default file, rather than one in the working directory
  EXPECT_EQ(DefaultSettingsPath(), std::filesystem::path());
  EXPECT_EQ(DefaultHistoryPath(), std::filesystem::path());
  if (oldState != nullptr) ::setenv("XDG_STATE_HOME", savedState.c_str(), 1);

  if (oldXdg != nullptr) {
    ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  if (oldHome != nullptr) ::setenv("HOME", savedHome.c_str(), 1);
}
#endif

}  // namespace
}  // namespace brevimo
