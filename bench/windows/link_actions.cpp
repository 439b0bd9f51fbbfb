// brevimo_bench_link_actions.exe [RUNS]: how long the window's link actions take to open, under
// Wine or on Windows, against a bare Win32 window doing the same in one process.
//
// - menu: from WM_CONTEXTMENU on the output box (a line holding a link) until the popup menu is
//   shown and its loop waits for input (the owner's WM_ENTERIDLE), where it is closed. Brevimo's
//   builds its menu from the model and user32's edit menu captions; the bare one appends the same
//   seven items with fixed captions to a popup menu.
// - QR window: from the action until the window is shown and painted (UpdateWindow). Brevimo's
//   goes through the presenter (the code made from the link) and QrWindow; the bare one makes the
//   same code, creates a window with an edit box and three buttons and fills the dark modules
//   with FillRect.
// Each is measured RUNS times (default 30), alternating with the bare one after one warm-up each;
// the medians are printed with Brevimo's over the bare one's.
#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "qr/qr_code.h"
#include "settings/settings.h"
#include "window/link_actions.h"
#include "winui/main_window.h"
#include "winui/wide_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using brevimo::window::Control;

Clock::time_point menuShown;

// The menu's owner learns that the menu waits for input: the time is taken, the menu closed.
LRESULT CALLBACK WatchMenu(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR) {
  if (message == WM_ENTERIDLE && wParam == MSGF_MENU) {
    menuShown = Clock::now();
    EndMenu();
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

std::wstring Links() {
  std::wstring text;
  for (int i = 1; i <= 12; ++i)
    text += L"http://127.0.0.1:180" + std::to_wstring(80 + i) + L"/Ab3x9Q\r\n";
  return text;
}

// The bare window: an edit box holding the links, its own menu, and a QR window of its own.
struct Bare {
  HWND window = nullptr;
  HWND box = nullptr;
  HWND qr = nullptr;
  std::optional<brevimo::QrModules> code;
};
Bare bare;

LRESULT CALLBACK BareBox(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                         DWORD_PTR) {
  if (message == WM_CONTEXTMENU) {
    POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    POINT client = at;
    ScreenToClient(hwnd, &client);
    SendMessageW(hwnd, EM_CHARFROMPOS, 0, MAKELPARAM(client.x, client.y));
    const HMENU menu = CreatePopupMenu();
    for (const wchar_t* caption :
         {L"复制此链接", L"复制全部链接", L"在浏览器中打开", L"显示二维码…"}) {
      AppendMenuW(menu, MF_STRING, 1, caption);
    }
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | MF_GRAYED, WM_COPY, L"&Copy");
    AppendMenuW(menu, MF_STRING, EM_SETSEL, L"Select &All");
    TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y,
                     GetAncestor(hwnd, GA_ROOT), nullptr);
    DestroyMenu(menu);
    return 0;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK BareQrProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT && bare.code) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(hwnd, &paint);
    const int ppm = 4;
    const int size = bare.code->SizeWithQuietZone() * ppm;
    RECT all{12, 45, 12 + size, 45 + size};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    for (int y = 0; y < bare.code->Size(); ++y) {
      for (int x = 0; x < bare.code->Size(); ++x) {
        if (!bare.code->Dark(x, y)) continue;
        RECT module{all.left + (x + brevimo::kQuietZone) * ppm,
                    all.top + (y + brevimo::kQuietZone) * ppm, 0, 0};
        module.right = module.left + ppm;
        module.bottom = module.top + ppm;
        FillRect(dc, &module, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      }
    }
    EndPaint(hwnd, &paint);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void OpenBareQr(const std::string& link) {
  const auto code = brevimo::QrForLink(link);
  if (!code) return;
  bare.code = *code;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  bare.qr = CreateWindowExW(WS_EX_DLGMODALFRAME, L"BareQr", L"二维码",
                            WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 200, 200, 320, 300,
                            bare.window, nullptr, instance, nullptr);
  const auto child = [&](const wchar_t* type, const wchar_t* text, DWORD style, DWORD exStyle,
                         int x, int y, int width, int height) {
    const HWND handle = CreateWindowExW(exStyle, type, text, WS_CHILD | WS_VISIBLE | style, x, y,
                                        width, height, bare.qr, nullptr, instance, nullptr);
    SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
  };
  child(L"EDIT", brevimo::winui::Utf8ToWide(link).c_str(), ES_READONLY | ES_AUTOHSCROLL,
        WS_EX_CLIENTEDGE, 12, 12, 268, 23);
  child(L"BUTTON", L"复制图片", WS_TABSTOP, 0, 12, 200, 84, 25);
  child(L"BUTTON", L"保存为 PNG…", WS_TABSTOP, 0, 104, 200, 84, 25);
  child(L"BUTTON", L"关闭", WS_TABSTOP, 0, 196, 200, 84, 25);
  ShowWindow(bare.qr, SW_SHOWNORMAL);
  UpdateWindow(bare.qr);
}

void CreateBare(const std::wstring& text) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = L"BareWindow";
  RegisterClassW(&windowClass);
  windowClass.lpfnWndProc = BareQrProcedure;
  windowClass.lpszClassName = L"BareQr";
  RegisterClassW(&windowClass);
  bare.window = CreateWindowExW(0, L"BareWindow", L"Bare", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                                500, 100, 392, 550, nullptr, nullptr, instance, nullptr);
  bare.box = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", text.c_str(),
                             WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 0, 136, 376, 368,
                             bare.window, nullptr, instance, nullptr);
  SendMessageW(bare.box, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
               FALSE);
  SetWindowSubclass(bare.box, BareBox, 1, 0);
  SetWindowSubclass(bare.window, WatchMenu, 1, 0);
  ShowWindow(bare.window, SW_SHOWNORMAL);
  UpdateWindow(bare.window);
}

// The menu opened on the first line of `box`, whose owner watches for WM_ENTERIDLE.
double OpenMenu(HWND box) {
  const LRESULT first = SendMessageW(box, EM_POSFROMCHAR, 0, 0);
  POINT at{static_cast<short>(LOWORD(first)) + 20, static_cast<short>(HIWORD(first)) + 5};
  ClientToScreen(box, &at);
  menuShown = {};
  const auto start = Clock::now();
  SendMessageW(box, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(box), MAKELPARAM(at.x, at.y));
  Pump();
  return menuShown == Clock::time_point{} ? -1 : Ms(menuShown - start);
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 30;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  const std::wstring text = Links();
  const std::string link = brevimo::winui::WideToUtf8(text.substr(0, text.find(L"\r\n")));

  brevimo::winui::MainWindow window(brevimo::BuiltInSettings());
  if (!window.Create(GetModuleHandleW(nullptr))) return 1;
  window.Show(SW_SHOWNORMAL);
  const HWND box = window.ControlHandle(Control::OutputBox);
  SetWindowTextW(box, text.c_str());
  SetWindowSubclass(window.Handle(), WatchMenu, 1, 0);
  CreateBare(text);
  Pump();

  std::vector<double> menu[2];
  std::vector<double> qr[2];
  for (int run = -1; run < runs; ++run) {  // run -1 warms up
    const double times[2] = {OpenMenu(box), OpenMenu(bare.box)};
    if (times[0] < 0 || times[1] < 0) {
      std::fprintf(stderr, "a menu never waited for input (no WM_ENTERIDLE)\n");
      return 1;
    }
    auto start = Clock::now();
    window.Presenter().OnLinkAction(brevimo::window::LinkAction::kShowQr,
                                    brevimo::winui::WideToUtf8(text), 0);
    UpdateWindow(window.Qr().Handle());
    const double ours = Ms(Clock::now() - start);
    SendMessageW(window.Qr().Handle(), WM_CLOSE, 0, 0);
    start = Clock::now();
    OpenBareQr(link);
    const double bares = Ms(Clock::now() - start);
    DestroyWindow(bare.qr);
    Pump();
    if (run < 0) continue;
    menu[0].push_back(times[0]);
    menu[1].push_back(times[1]);
    qr[0].push_back(ours);
    qr[1].push_back(bares);
  }
  const auto print = [runs](const char* what, const std::vector<double>* t) {
    const double ours = Median(t[0]);
    const double bares = Median(t[1]);
    std::printf("%-10s brevimo median %7.2f ms  bare median %7.2f ms  (%d runs)  x%.2f\n", what,
                ours, bares, runs, ours / bares);
  };
  print("menu", menu);
  print("QR window", qr);
  return 0;
}
