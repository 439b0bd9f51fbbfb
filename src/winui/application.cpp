/*
 * Runs the program from start-up to exit code. It prepares common controls and COM, reads the
 * arguments, starts the demo services if asked, loads settings, then opens the main window and
 * stays in its message loop. Objects are declared in the order they depend on each other, so they
 * go in reverse: the window first, then the demo services, and COM last. A command line that
 * cannot be parsed gives 2, and a failed start gives 1.
 */
#include "winui/application.h"

#include <commctrl.h>
#include <objbase.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "demo/demo_services.h"
#include "net/http_request.h"
#include "settings/settings.h"
#include "window/presenter.h"
#include "winui/launch_options.h"
#include "winui/main_window.h"
#include "winui/wide_text.h"

namespace brevimo::winui {

namespace {

constexpr wchar_t kUsage[] = L"用法：brevimo.exe [--with-demo-services] [--config FILE]";

void ShowMessage(const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), Utf8ToWide(window::kCaption).c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace

int RunApplication(HINSTANCE instance, int showCommand) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // COM for the taskbar's progress and the shell's open action.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // Each successful CoInitializeEx, S_FALSE included, needs one CoUninitialize; the destructor
  // gives it on every return path.
  struct ComScope {
    bool initialised;
    ~ComScope() {
      if (initialised) CoUninitialize();
    }
  } comScope{SUCCEEDED(com)};

  const std::vector<std::wstring> arguments = CommandLineArguments();
  const std::optional<LaunchOptions> options = ParseLaunchArguments(arguments);
  if (!options) {
    ShowMessage(kUsage);
    return 2;
  }
  // Demo mode: the stand-ins run inside this process for as long as the window is open, and the
  // window asks them whatever the settings file says.
  std::unique_ptr<DemoServices> demo;
  if (options->withDemoServices) {
    auto started = DemoServices::StartForWindow();
    if (!started) {
      ShowMessage(Utf8ToWide(std::string(window::kDemoServicesError) + started.error()));
      return 1;
    }
    demo = std::move(*started);
  }
  SettingsLoad load = demo ? SettingsLoad(demo->PointSettings())
                           : window::LoadWindowSettings(std::filesystem::path(options->configFile));
  int status = 1;
  {
    // Settings that fail to load do not stop the program: the window opens with the built-in ones,
    // and the error is shown once it is visible. Moving the value out leaves load still reporting
    // success.
    MainWindow window(load ? std::move(*load) : BuiltInSettings());
    if (!window.Create(instance)) return 1;
    if (demo) {
      SetWindowTextW(window.Handle(), Utf8ToWide(window::kDemoCaption).c_str());
      window.Presenter().SetHistoryPath(demo->HistoryPath());
    }
    window.SetQuitOnDestroy(true);
    window.Show(showCommand);
    if (!load) window.Presenter().ShowSettingsError(load.error());
    status = RunMessageLoop(window);
  }
  CancelAllHttpRequests();
  return status;
}

}  // namespace brevimo::winui
