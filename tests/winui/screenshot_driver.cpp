// brevimo_winui_screens.exe DIR: opens the window against demo services started in this
// process, runs one shortening, and saves each page as the screen shows it:
// DIR\windows-main-page.bmp and DIR\windows-about-page.bmp; then the output box's context menu
// open on a link (DIR\windows-link-menu.bmp, the window with the menu) and the QR window of that
// link (DIR\windows-qr-window.bmp); last the history window (DIR\windows-history-window.bmp)
// over a history kept in DIR: two older entries written here and the run.
// tools/screenshots-windows.sh turns them into the PNG files of docs/screenshots.
#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/demo_services.h"
#include "history/history.h"
#include "winui/main_window.h"
#include "winui/wide_text.h"

namespace {

using brevimo::window::Control;
using brevimo::winui::MainWindow;

std::wstring WindowText(HWND handle) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(handle)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(handle, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Dispatches messages for `duration`, so that everything is painted.
void Settle(MainWindow& window, std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    brevimo::winui::DispatchQueuedMessages(
        [&](const MSG& msg) { return window.PreTranslate(msg); });
    Sleep(20);
  }
}

// The screen's `rect`, as a 32-bit bottom-up BMP file.
bool SaveScreen(const RECT& rect, const std::wstring& path) {
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                          DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const DWORD size = static_cast<DWORD>(width) * height * 4;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = file.bfOffBits + size;
  std::ofstream out(std::filesystem::path(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(static_cast<const char*>(bits), size);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return out.good();
}

// The window's frame and contents as on the screen.
bool SaveWindow(HWND window, const std::wstring& path) {
  RECT rect;
  GetWindowRect(window, &rect);
  return SaveScreen(rect, path);
}

// Set while the output box's menu is open: where its screenshot goes, and whether it was saved.
std::wstring menuShot;
bool menuSaved = false;

// Runs inside the menu's own message loop once the menu is drawn: saves the window and the
// menu beside it, then closes the menu.
void CALLBACK SaveOpenMenu(HWND window, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  RECT rect;
  GetWindowRect(window, &rect);
  if (const HWND menu = FindWindowW(L"#32768", nullptr); menu != nullptr) {
    RECT menuRect;
    GetWindowRect(menu, &menuRect);
    UnionRect(&rect, &rect, &menuRect);
  }
  menuSaved = SaveScreen(rect, menuShot);
  EndMenu();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brevimo_winui_screens.exe DIR\n");
    return 2;
  }
  const std::wstring folder = std::wstring(argv[1]) + L"\\";
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  const auto demo = brevimo::DemoServices::StartOnFreePorts();
  if (demo == nullptr) return 1;

  // The history the run is recorded in, with two older entries.
  const std::filesystem::path history = std::filesystem::path(folder) / L"history.jsonl";
  const char* older[] = {
      R"({"address": "https://example.com/docs/getting-started", "links": [)"
      R"({"service": 1, "link": "https://is.gd/Xq3v9a", "name": "isgd", "verified": true}, )"
      R"({"service": 2, "link": "https://v.gd/Tr8kPz", "name": "vgd", "verified": true}], )"
      R"("failures": []})",
      R"({"address": "https://例子.测试/新闻/2026/12/长长的文章标题", "links": [)"
      R"({"service": 3, "link": "https://da.gd/m4Hc", "name": "dagd", "verified": true}, )"
      R"({"service": 1, "link": "https://is.gd/Lp2Qw7", "name": "isgd", "verified": false, )"
      R"("check": "preview page"}], "failures": []})",
  };
  const char* times[] = {"2026-12-17T08:15:42Z", "2026-12-18T09:03:17Z"};
  for (int i = 0; i < 2; ++i) {
    if (!brevimo::HistoryFile(history).Append(brevimo::HistoryLine(older[i], times[i], "cli"),
                                              1000)) {
      return 1;
    }
  }

  MainWindow window(demo->PointSettings());
  if (!window.Create(GetModuleHandleW(nullptr))) return 1;
  window.Presenter().SetHistoryPath(history);
  window.Show(SW_SHOWNORMAL);
  SetWindowTextW(window.ControlHandle(Control::InputBox),
                 L"example.com/文章/2024/如何写出更短的网址?from=brevimo");
  window.Presenter().OnGenerateClicked();
  SetFocus(window.ControlHandle(Control::InputBox));
  Settle(window, std::chrono::milliseconds(1500));
  bool saved = SaveWindow(window.Handle(), folder + L"windows-main-page.bmp");

  // As a click on the tab does: the page is selected and the window notified.
  SendMessageW(window.ControlHandle(Control::Tabs), TCM_SETCURFOCUS, 1, 0);
  Settle(window, std::chrono::milliseconds(1000));
  saved = SaveWindow(window.Handle(), folder + L"windows-about-page.bmp") && saved;

  // The output box's menu, opened with the mouse on its first line.
  SendMessageW(window.ControlHandle(Control::Tabs), TCM_SETCURFOCUS, 0, 0);
  Settle(window, std::chrono::milliseconds(500));
  const HWND box = window.ControlHandle(Control::OutputBox);
  menuShot = folder + L"windows-link-menu.bmp";
  window.SetTrackMenu([&window](HMENU menu, POINT at) {
    SetTimer(nullptr, 0, 700, [](HWND, UINT message, UINT_PTR timer, DWORD time) {
      SaveOpenMenu(GetForegroundWindow(), message, timer, time);
    });
    return static_cast<UINT>(TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y,
                                              window.Handle(), nullptr));
  });
  const LRESULT first = SendMessageW(box, EM_POSFROMCHAR, 0, 0);
  POINT at{static_cast<short>(LOWORD(first)) + 60, static_cast<short>(HIWORD(first)) + 8};
  ClientToScreen(box, &at);
  SetCursorPos(at.x, at.y);
  SendMessageW(box, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(box), MAKELPARAM(at.x, at.y));
  saved = menuSaved && saved;

  // The QR window of that link.
  window.Presenter().OnLinkAction(brevimo::window::LinkAction::kShowQr,
                                  brevimo::winui::WideToUtf8(WindowText(box)), 0);
  Settle(window, std::chrono::milliseconds(1000));
  saved = SaveWindow(window.Qr().Handle(), folder + L"windows-qr-window.bmp") && saved;

  // The history window, the run's second link selected.
  if (window.Qr().Handle() != nullptr) DestroyWindow(window.Qr().Handle());
  window.Presenter().OnHistoryClicked();
  const HWND list = window.History().Item(brevimo::winui::kHistoryListId);
  if (list == nullptr) return 1;
  ListView_SetItemState(list, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  SetFocus(list);
  Settle(window, std::chrono::milliseconds(1000));
  saved = SaveWindow(window.History().Handle(), folder + L"windows-history-window.bmp") && saved;
  return saved ? 0 : 1;
}
