// The yardstick for brevimo.exe's start-up: a bare Win32 window with the same seven controls
// (a tab control holding a label, an edit box, two buttons, a multi-line edit box, and a second
// label), the same texts and the default GUI font, and nothing else: no settings file, no
// window model, no network layer.
#include <windows.h>
// after windows.h
#include <commctrl.h>

namespace {

LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND Child(HWND parent, const wchar_t* type, const wchar_t* text, DWORD style, DWORD exStyle, int x,
           int y, int width, int height) {
  const HWND handle = CreateWindowExW(exStyle, type, text, WS_CHILD | WS_VISIBLE | style, x, y,
                                      width, height, parent, nullptr, nullptr, nullptr);
  SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
               FALSE);
  return handle;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = Procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = L"MinimalWindow";
  RegisterClassW(&windowClass);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame{0, 0, 376, 512};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const HWND window = CreateWindowExW(0, L"MinimalWindow", L"Brevimo by Tarsen", style, 100, 100,
                                      frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                      nullptr, instance, nullptr);
  const HWND tabs = Child(window, WC_TABCONTROLW, L"", WS_CLIPCHILDREN, 0, 0, 0, 376, 512);
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<wchar_t*>(L"主界面");
  SendMessageW(tabs, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  item.pszText = const_cast<wchar_t*>(L"关于");
  SendMessageW(tabs, TCM_INSERTITEMW, 1, reinterpret_cast<LPARAM>(&item));
  Child(tabs, L"STATIC", L"原网址（不带http://）", SS_LEFTNOWORDWRAP, 0, 8, 32, 128, 24);
  Child(tabs, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 136, 32, 232, 24);
  Child(tabs, L"BUTTON", L"生成短网址", WS_TABSTOP, 0, 104, 64, 136, 24);
  Child(tabs, L"BUTTON", L"小手一点支持作者", WS_TABSTOP, 0, 72, 104, 216, 24);
  Child(tabs, L"EDIT", L"", WS_TABSTOP | ES_MULTILINE | ES_READONLY, WS_EX_CLIENTEDGE, 0, 136, 376,
        368);
  const HWND about = Child(tabs, L"STATIC", L"说明", SS_LEFT, 0, 8, 24, 360, 160);
  ShowWindow(about, SW_HIDE);
  ShowWindow(window, show);
  UpdateWindow(window);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
