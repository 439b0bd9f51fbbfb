#include "winui/application.h"

#include <commctrl.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/http_request.h"
#include "settings/settings.h"
#include "window/presenter.h"
#include "winui/demo_launcher.h"
#include "winui/main_window.h"
#include "winui/wide_text.h"

namespace brevimo::winui {

namespace {

constexpr wchar_t kUsage[] = L"用法：brevimo.exe [--with-demo-services]";

void ShowMessage(const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), Utf8ToWide(window::kCaption).c_str(), MB_OK | MB_ICONWARNING);
}

// The demo services beside this program, for as long as it runs; none (after a message saying
// why) when they could not be started.
std::unique_ptr<DemoServicesProcess> StartDemoServices() {
  auto demo = DemoServicesProcess::Start(ProgramFolder() + kDemoServicesProgram, L"");
  if (!demo) {
    ShowMessage(demo.error());
    return nullptr;
  }
  return std::move(*demo);
}

}  // namespace

int RunApplication(HINSTANCE instance, int showCommand) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  const std::vector<std::wstring> arguments = CommandLineArguments();
  const std::optional<LaunchOptions> options = ParseLaunchArguments(arguments);
  if (!options) {
    ShowMessage(kUsage);
    return 2;
  }
  // Ended with this process, by the job it runs in, however the process ends.
  const std::unique_ptr<DemoServicesProcess> demo =
      options->withDemoServices ? StartDemoServices() : nullptr;

  SettingsLoad load = window::LoadWindowSettings();
  int status = 1;
  {
    MainWindow window(load ? std::move(*load) : BuiltInSettings());
    if (!window.Create(instance)) return 1;
    window.SetQuitOnDestroy(true);
    window.Show(showCommand);
    if (!load) window.Presenter().ShowSettingsError(load.error());
    status = RunMessageLoop(window);
  }
  CancelAllHttpRequests();
  return status;
}

}  // namespace brevimo::winui
