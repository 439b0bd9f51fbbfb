// brevimo.exe's options.
#include "winui/launch_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace brevimo::winui {
namespace {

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

}  // namespace
}  // namespace brevimo::winui
