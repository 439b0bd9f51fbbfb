/*
 * Registers the window class of an owned window and finds the place that centres its frame over
 * the owner.
 */
#include "winui/owned_window.h"

#include <algorithm>

namespace brevimo::winui {

// Also true when the class is already registered, so it can run before each creation; the earlier
// procedure then stays in force.
bool RegisterOwnedWindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  if (GetClassInfoExW(instance, name, &windowClass)) return true;
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = name;
  return RegisterClassExW(&windowClass) != 0;
}

POINT CentredOver(HWND owner, SIZE frame) {
  RECT ownerRect;
  GetWindowRect(owner, &ownerRect);
  LONG left = (ownerRect.left + ownerRect.right - frame.cx) / 2;
  LONG top = (ownerRect.top + ownerRect.bottom - frame.cy) / 2;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
    // For a frame larger than the work area the upper bound would fall below the lower one, which
    // std::clamp forbids; std::max makes them equal and keeps the top left corner in view.
    left = std::clamp(left, monitor.rcWork.left,
                      std::max(monitor.rcWork.left, monitor.rcWork.right - frame.cx));
    top = std::clamp(top, monitor.rcWork.top,
                     std::max(monitor.rcWork.top, monitor.rcWork.bottom - frame.cy));
  }
  return {left, top};
}

}  // namespace brevimo::winui
