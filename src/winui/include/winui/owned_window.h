// What the windows the main window owns (the QR window, the history window) share: their window
// class and where they open.
#pragma once

#include <windows.h>

namespace brevimo::winui {

// Registers the class `name` for such a window (arrow cursor, dialog background), once per
// process; true when it is there.
bool RegisterOwnedWindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure);

// Where a window of outer size `frame` goes centred over `owner`, kept wholly on the work area of
// the owner's monitor.
POINT CentredOver(HWND owner, SIZE frame);

}  // namespace brevimo::winui
