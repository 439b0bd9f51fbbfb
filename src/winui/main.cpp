// brevimo.exe: the window program on Windows.
#include <windows.h>

#include "winui/application.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  return brevimo::winui::RunApplication(instance, showCommand);
}
