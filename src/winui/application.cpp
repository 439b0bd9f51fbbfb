#include "winui/application.h"

#include <commctrl.h>

#include <utility>

#include "net/http_request.h"
#include "settings/settings.h"
#include "winui/main_window.h"

namespace brevimo::winui {

int RunApplication(HINSTANCE instance, int showCommand) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  SettingsLoad load = LoadSettings(DefaultSettingsPath(), false);
  int status = 1;
  {
    MainWindow window(std::move(load.settings));
    if (!window.Create(instance)) return 1;
    window.SetQuitOnDestroy(true);
    window.Show(showCommand);
    if (!load.error.empty()) window.ShowSettingsError(load.error);
    status = RunMessageLoop(window);
  }
  CancelAllHttpRequests();
  return status;
}

}  // namespace brevimo::winui
