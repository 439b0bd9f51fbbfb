#include "shortening/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace brevimo {
namespace {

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
  ASSERT_EQ(load.error, "");
  const Settings builtIn = BuiltInSettings();
  EXPECT_EQ(load.settings.hosts[0], builtIn.hosts[0]);
  EXPECT_EQ(load.settings.hosts[1], "s2.example.net:8080");
  EXPECT_EQ(load.settings.hosts[2], "shorten.example.net");
  EXPECT_EQ(load.settings.hosts[11], "10.0.0.1");
  EXPECT_EQ(load.settings.requestedDomain, "tiny.example.net");
  EXPECT_EQ(load.settings.portalHost, builtIn.portalHost);
  EXPECT_EQ(load.settings.referralCode, "abc123");
  EXPECT_EQ(load.settings.contactAddress, "维护者 <someone@example.org>");
}

TEST(Settings, ErrorsNameTheFileAndTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[service1]\nhost = a\n[services]\nhost = b\n", "f.ini:3: unknown section [services]"},
      {"[service1]\nhost = a\n[service13]\n", "f.ini:3: unknown section [service13]"},
      {"[service01]\nhost = a\n", "f.ini:1: unknown section [service01]"},
      {"[service1]\n\nport = 80\n", "f.ini:3: unknown key 'port' in section [service1]"},
      {"[service1]\nrequestedDomain = x\n",
       "f.ini:2: unknown key 'requestedDomain' in section [service1]"},
      {"[Support]\nportalHost = x\n", "f.ini:1: unknown section [Support]"},
      {"host = a\n[service1]\n", "f.ini:1: key 'host' stands outside any section"},
      {"[service1]\nhost a\n", "f.ini:2: '=' character not found in line"},
      {"[service1]\nhost = a\nhost = b\n", "f.ini:3: duplicate key name"},
      {"[about]\ncontactAddress = a\n[about]\n", "f.ini:3: duplicate section name"},
      {"[service1\nhost = a\n", "f.ini:1: unmatched '['"},
      {"[service4]\nhost =\n",
       "f.ini:2: [service4] host: a host name (with an optional :port) "
       "is expected, not ''"},
      {"[service4]\nhost = a b\n",
       "f.ini:2: [service4] host: a host name (with an optional "
       ":port) is expected, not 'a b'"},
      {"[service4]\nhost = a/b\n",
       "f.ini:2: [service4] host: a host name (with an optional "
       ":port) is expected, not 'a/b'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SettingsLoad load = ParseSettings(c.text, "f.ini");
    EXPECT_EQ(load.error, c.error);
    EXPECT_EQ(load.settings.hosts[0], BuiltInSettings().hosts[0]);
  }
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("brevimo-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(SettingsFile, MissingFileIsAnErrorOnlyWhenItMustExist) {
  const auto path = dir_ / "absent.ini";
  const SettingsLoad optional = LoadSettings(path, false);
  EXPECT_EQ(optional.error, "");
  EXPECT_EQ(optional.settings.hosts, BuiltInSettings().hosts);
  const SettingsLoad required = LoadSettings(path, true);
  EXPECT_EQ(required.error, path.string() + ": no such settings file");
}

TEST_F(SettingsFile, ReadsTheFileAndNamesItInErrors) {
  const auto path = dir_ / "brevimo.ini";
  std::ofstream(path) << "[service5]\nhost = five.example.net\n";
  EXPECT_EQ(LoadSettings(path, true).settings.hosts[4], "five.example.net");
  std::ofstream(path) << "[service5]\nhots = x\n";
  EXPECT_EQ(LoadSettings(path, false).error,
            path.string() + ":2: unknown key 'hots' in section [service5]");
}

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

  if (oldXdg != nullptr) {
    ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  if (oldHome != nullptr) ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace brevimo
