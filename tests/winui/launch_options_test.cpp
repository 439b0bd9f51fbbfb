// brevimo.exe's options.
#include "winui/launch_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace brevimo::winui {
namespace {

TEST(LaunchArguments, OnlyTheDemoServicesAndConfigOptionsAreKnown) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::optional<bool> withDemoServices;  // none: refused
    std::wstring configFile = L"";
  };
  const Case cases[] = {
      {{}, false},
      {{L"--with-demo-services"}, true},
      {{L"--with-demo-services", L"--with-demo-services"}, true},
      {{L"--config", L"C:\\设置\\my.ini"}, false, L"C:\\设置\\my.ini"},
      {{L"--config", L"a.ini", L"--with-demo-services"}, true, L"a.ini"},
      {{L"--config"}, std::nullopt},
      {{L"--config", L""}, std::nullopt},
      {{L"--config", L"a.ini", L"--config", L"b.ini"}, std::nullopt},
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
      EXPECT_EQ(options->configFile, c.configFile);
    }
  }
}

}  // namespace
}  // namespace brevimo::winui
