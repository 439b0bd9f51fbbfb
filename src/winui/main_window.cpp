#include "winui/main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <uxtheme.h>
#include <windowsx.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "text/codepage.h"
#include "window/link_actions.h"
#include "winui/clipboard.h"
#include "winui/dpi.h"
#include "winui/link_menu.h"
#include "winui/taskbar_progress.h"
#include "winui/wide_text.h"

namespace brevimo::winui {
namespace {

using window::Control;
using window::ControlKind;

constexpr wchar_t kWindowClass[] = L"BrevimoMainWindow";
constexpr wchar_t kOwnerProperty[] = L"BrevimoMainWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int kFirstControlId = 100;
constexpr int kIconResource = 1;
// Posted by the watch on the program that took a link when the watch ends; wParam numbers the
// link, lParam is 1 when the program gave up.
constexpr UINT kLinkWatchEnded = WM_APP + 1;
// The timer that takes kCopied away, and the tooltip's one tool.
constexpr UINT_PTR kCopiedNoteTimer = 1;
constexpr UINT_PTR kCopiedNoteTool = 1;
// The output box's subclass.
constexpr UINT_PTR kOutputBoxSubclass = 1;
// How long that program is watched: a browser that is still running by then has the page.
constexpr DWORD kBrowserWatch = 30000;

int ControlId(Control control) { return kFirstControlId + static_cast<int>(control); }

struct ControlClass {
  const wchar_t* className;
  DWORD style;
  DWORD exStyle;
};

// The Win32 class and styles of each kind of control. Edit boxes have a sunken client edge and
// no scroll bars; the output box wraps at word boundaries (no ES_AUTOHSCROLL) and follows the
// caret downwards. Labels draw "&" as it is.
ControlClass ClassOf(Control control) {
  constexpr DWORD child = WS_CHILD | WS_CLIPSIBLINGS;
  switch (window::Spec(control).kind) {
    case ControlKind::Label:
      return {L"STATIC",
              child | SS_NOPREFIX |
                  (control == Control::AddressLabel ? SS_LEFTNOWORDWRAP | SS_CENTERIMAGE : SS_LEFT),
              0};
    case ControlKind::LineEdit:
      return {L"EDIT", child | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case ControlKind::MultiLineEdit:
      return {L"EDIT", child | WS_TABSTOP | ES_LEFT | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
              WS_EX_CLIENTEDGE};
    case ControlKind::PushButton:
      return {L"BUTTON", child | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER | BS_MULTILINE,
              0};
    case ControlKind::TabControl:
      break;
  }
  return {WC_TABCONTROLW, child | WS_CLIPCHILDREN | TCS_TABS | TCS_SINGLELINE, 0};
}

bool RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  if (GetClassInfoExW(instance, kWindowClass, &windowClass)) return true;
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  // The program's icon in the sizes the title bar and the task switcher ask for; the system's
  // application icon in a program without one.
  const auto icon = [instance](int width, int height) {
    const HANDLE image =
        LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, GetSystemMetrics(width),
                   GetSystemMetrics(height), LR_DEFAULTCOLOR | LR_SHARED);
    return image != nullptr ? static_cast<HICON>(image) : LoadIconW(nullptr, IDI_APPLICATION);
  };
  windowClass.hIcon = icon(SM_CXICON, SM_CYICON);
  windowClass.hIconSm = icon(SM_CXSMICON, SM_CYSMICON);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kWindowClass;
  return RegisterClassExW(&windowClass) != 0;
}

}  // namespace

MainWindow::MainWindow(Settings settings)
    : presenter_(*this, waiter_, std::move(settings), "\r\n"),
      qr_([this](const std::string& link, const std::filesystem::path& file) {
        return presenter_.OnSaveQr(link, file);
      }),
      history_(presenter_) {
  waiter_.SetMessageFilter([this](const MSG& msg) { return PreTranslate(msg); });
  showMessage_ = [this](const std::wstring& text, bool warning) {
    MessageBoxW(hwnd_, text.c_str(), Utf8ToWide(window::kCaption).c_str(),
                MB_OK | (warning ? MB_ICONWARNING : MB_ICONINFORMATION));
  };
  trackMenu_ = [this](HMENU menu, POINT at) {
    return static_cast<UINT>(TrackPopupMenuEx(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, at.x,
        at.y, hwnd_, nullptr));
  };
}

MainWindow::~MainWindow() {
  presenter_.Close();
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

bool MainWindow::Create(HINSTANCE instance) {
  if (hwnd_ != nullptr || !RegisterWindowClass(instance, &MainWindow::WindowProc)) return false;
  // Made without a size first: its size follows from the DPI of the monitor it is on.
  CreateWindowExW(0, kWindowClass, Utf8ToWide(window::kCaption).c_str(), kWindowStyle, 0, 0, 0, 0,
                  nullptr, nullptr, instance, this);
  if (hwnd_ == nullptr) return false;
  // The taskbar's message reaches the window even when the program runs elevated.
  ChangeWindowMessageFilterEx(hwnd_, TaskbarProgress::ButtonCreatedMessage(), MSGFLT_ALLOW,
                              nullptr);
  dpi_ = WindowDpi(hwnd_);
  font_ = GuiFont(dpi_);
  PlaceCentred();
  if (!BuildControls(instance)) {
    DestroyWindow(hwnd_);
    return false;
  }
  return true;
}

void MainWindow::PlaceCentred() {
  // The outer size follows from the fixed client area at this DPI and the frame the system
  // draws; the window goes centred on its monitor's work area, and fully on it.
  const SIZE frame = FrameSize(ScaleToDpi(window::kClientWidth, dpi_),
                               ScaleToDpi(window::kClientHeight, dpi_), kWindowStyle, dpi_);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT workArea{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    workArea = monitor.rcWork;
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
  }
  const window::Point corner = window::CentredPosition(
      {workArea.left, workArea.top, workArea.right - workArea.left, workArea.bottom - workArea.top},
      frame.cx, frame.cy);
  SetWindowPos(hwnd_, nullptr, corner.x, corner.y, frame.cx, frame.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::LayOut() {
  for (const window::ControlSpec& spec : window::Controls()) {
    const HWND handle = ControlHandle(spec.control);
    if (handle == nullptr) continue;
    const window::Rect rect = ScaleToDpi(spec.geometry, dpi_);
    SetWindowPos(handle, nullptr, rect.left, rect.top, rect.width, rect.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Handle()), TRUE);
  }
  KeepTabFrameVisible();
}

void MainWindow::KeepTabFrameVisible() {
  // The output box is as wide as the tab control, whose frame runs along its right edge (and its
  // bottom edge, where the box reaches it at some scale): the box's region leaves those lines to
  // the frame, which the unthemed tab control draws as an edge.
  const HWND tabs = ControlHandle(Control::Tabs);
  const HWND box = ControlHandle(Control::OutputBox);
  if (tabs == nullptr || box == nullptr) return;
  RECT frame;
  RECT rect;
  GetClientRect(tabs, &frame);
  GetWindowRect(box, &rect);
  MapWindowPoints(HWND_DESKTOP, tabs, reinterpret_cast<POINT*>(&rect), 2);
  const LONG right = std::min(rect.right, frame.right - GetSystemMetrics(SM_CXEDGE));
  const LONG bottom = std::min(rect.bottom, frame.bottom - GetSystemMetrics(SM_CYEDGE));
  // The region belongs to the box from here on.
  SetWindowRgn(box, CreateRectRgn(0, 0, right - rect.left, bottom - rect.top), TRUE);
}

void MainWindow::ChangeDpi(int dpi, const RECT& suggested) {
  dpi_ = dpi;
  // The old font is deleted at the end, once no control uses it any more.
  const GuiFont previous = std::exchange(font_, GuiFont(dpi));
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  LayOut();
}

bool MainWindow::BuildControls(HINSTANCE instance) {
  const HWND tabs = CreateControl(instance, window::Spec(Control::Tabs));
  if (tabs == nullptr) return false;
  // Unthemed, the tab control's body has the dialog face colour the labels are drawn over (a
  // themed one is lighter). A class list that names no theme class leaves it without a theme
  // (Wine ignores an empty one).
  SetWindowTheme(tabs, L" ", L" ");
  for (int page = 0; page < window::kPageCount; ++page) {
    std::wstring caption = Utf8ToWide(window::PageCaption(page));
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    SendMessageW(tabs, TCM_INSERTITEMW, page, reinterpret_cast<LPARAM>(&item));
  }
  // The controls are the tab control's children, so their notifications and colour requests go
  // to it; the subclass hands them on to this window.
  SetPropW(tabs, kOwnerProperty, this);
  tabsProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(tabs, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWindow::TabsProc)));
  for (const window::ControlSpec& spec : window::Controls()) {
    if (spec.control != Control::Tabs && CreateControl(instance, spec) == nullptr) return false;
  }
  // The output box's double-click and context menu are the window's.
  SetWindowSubclass(ControlHandle(Control::OutputBox), &MainWindow::OutputBoxProc,
                    kOutputBoxSubclass, reinterpret_cast<DWORD_PTR>(this));
  SendMessageW(tabs, TCM_SETCURSEL, 0, 0);
  ShowPage(0);
  KeepTabFrameVisible();
  return true;
}

HWND MainWindow::CreateControl(HINSTANCE instance, const window::ControlSpec& spec) {
  const ControlClass kind = ClassOf(spec.control);
  const bool onFirstPage = spec.page <= 0;
  const std::wstring text =
      Utf8ToWide(spec.control == Control::AboutLabel
                     ? window::AboutText(presenter_.CurrentSettings().contactAddress, "\r\n")
                     : std::string(spec.text));
  const HWND parent = spec.control == Control::Tabs ? hwnd_ : ControlHandle(Control::Tabs);
  const window::Rect rect = ScaleToDpi(spec.geometry, dpi_);
  const HWND handle = CreateWindowExW(
      kind.exStyle, kind.className, text.c_str(), kind.style | (onFirstPage ? WS_VISIBLE : 0),
      rect.left, rect.top, rect.width, rect.height, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(spec.control))), instance, nullptr);
  if (handle == nullptr) return nullptr;
  controls_[static_cast<int>(spec.control)] = handle;
  SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Handle()), FALSE);
  if (kind.className == std::wstring_view(L"EDIT")) {
    SendMessageW(handle, EM_SETLIMITTEXT, 0, 0);  // no limit but the system's
    SendMessageW(handle, EM_SETSEL, 0, 0);
  }
  return handle;
}

void MainWindow::Show(int showCommand) {
  ShowWindow(hwnd_, showCommand);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
  RestoreFocus();
}

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT CALLBACK MainWindow::TabsProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<MainWindow*>(GetPropW(hwnd, kOwnerProperty));
  const WNDPROC original = self->tabsProc_;
  switch (message) {
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
      return SendMessageW(self->hwnd_, message, wParam, lParam);
    case WM_NCDESTROY:
      RemovePropW(hwnd, kOwnerProperty);
      break;
    default:
      break;
  }
  return CallWindowProcW(original, hwnd, message, wParam, lParam);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND hwnd = hwnd_;
  if (message != WM_NULL && message == TaskbarProgress::ButtonCreatedMessage()) {
    taskbar_.ButtonCreated(hwnd);
    return 0;
  }
  switch (message) {
    case kLinkWatchEnded:
      if (const auto opened = openedLinks_.find(static_cast<int>(wParam));
          opened != openedLinks_.end()) {
        const std::string link = std::move(opened->second);
        openedLinks_.erase(opened);
        if (lParam != 0) presenter_.OnLinkOpenFailed(link);
      }
      return 0;
    case WM_TIMER:
      if (wParam == kCopiedNoteTimer) {
        KillTimer(hwnd, kCopiedNoteTimer);
        if (note_ != nullptr) {
          TOOLINFOW tool{};
          tool.cbSize = TTTOOLINFOW_V2_SIZE;
          tool.hwnd = hwnd;
          tool.uId = kCopiedNoteTool;
          SendMessageW(note_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
        }
        return 0;
      }
      break;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == ControlId(Control::Generate)) presenter_.OnGenerateClicked();
        if (LOWORD(wParam) == ControlId(Control::Support)) presenter_.OnSupportClicked();
        return 0;
      }
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->hwndFrom == ControlHandle(Control::Tabs) && header->code == TCN_SELCHANGE) {
        ShowPage(static_cast<int>(SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0)));
        return 0;
      }
      break;
    }
    case WM_CTLCOLORSTATIC:
      return ControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_SETCURSOR:
      if (presenter_.Busy() && LOWORD(lParam) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focused = GetFocus();
        if (focused != nullptr && IsChild(hwnd, focused)) lastFocus_ = focused;
      } else {
        RestoreFocus();
      }
      return 0;
    case WM_DPICHANGED:
      ChangeDpi(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_HELP:
      return TRUE;  // no help
    case WM_DESTROY:
      // Closing is never refused.
      history_.Close();
      presenter_.Close();
      if (quitOnDestroy_) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      taskbar_.Release();
      hwnd_ = nullptr;
      note_ = nullptr;  // destroyed with its owner
      controls_.fill(nullptr);
      lastFocus_ = nullptr;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT MainWindow::ControlColour(HDC dc, HWND control) {
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  if (control == ControlHandle(Control::OutputBox)) {
    // Read-only edit boxes ask as statics do; the output box stays black on white.
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  SetBkMode(dc, TRANSPARENT);
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void MainWindow::ShowPage(int page) {
  if (page < 0 || page >= window::kPageCount) return;
  // A focused control about to be hidden hands the focus to the tab control first, so that
  // the keys never go to a hidden control.
  const HWND focused = GetFocus();
  for (int other = 0; other < window::kPageCount; ++other) {
    if (other == page) continue;
    for (Control control : window::PageControls(other)) {
      if (ControlHandle(control) == focused) SetFocus(ControlHandle(Control::Tabs));
      ShowWindow(ControlHandle(control), SW_HIDE);
    }
  }
  for (Control control : window::PageControls(page)) ShowWindow(ControlHandle(control), SW_SHOW);
  const auto first = window::FirstFocusOnPage(
      page, [this](Control control) { return IsWindowEnabled(ControlHandle(control)) != FALSE; });
  if (first && GetActiveWindow() == hwnd_) SetFocus(ControlHandle(*first));
}

void MainWindow::SwitchPage(bool forward) {
  const HWND tabs = ControlHandle(Control::Tabs);
  const int page =
      window::NextPage(static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0)), forward);
  // TCM_SETCURSEL sends no notification: the page is shown here, as after a click on its tab.
  SendMessageW(tabs, TCM_SETCURSEL, page, 0);
  ShowPage(page);
}

std::optional<Control> MainWindow::FocusOrderControl(HWND handle) const {
  for (Control control : window::FocusOrder()) {
    if (handle != nullptr && ControlHandle(control) == handle) return control;
  }
  return std::nullopt;
}

bool MainWindow::Available(Control control) const {
  const HWND handle = ControlHandle(control);
  return (GetWindowLongW(handle, GWL_STYLE) & WS_VISIBLE) != 0 && IsWindowEnabled(handle);
}

void MainWindow::MoveFocus(bool forward) {
  const auto next = window::NextFocus(FocusOrderControl(GetFocus()), forward,
                                      [this](Control control) { return Available(control); });
  if (!next) return;
  SetFocus(ControlHandle(*next));
  // As in a dialog, the input box reached by the keyboard has its text selected.
  if (*next == Control::InputBox) SendMessageW(ControlHandle(*next), EM_SETSEL, 0, -1);
}

void MainWindow::RestoreFocus() {
  if (lastFocus_ != nullptr && IsWindow(lastFocus_) &&
      (GetWindowLongW(lastFocus_, GWL_STYLE) & WS_VISIBLE) != 0 && IsWindowEnabled(lastFocus_)) {
    SetFocus(lastFocus_);
    return;
  }
  const auto first =
      window::NextFocus(std::nullopt, true, [this](Control control) { return Available(control); });
  if (first) SetFocus(ControlHandle(*first));
}

bool MainWindow::PreTranslate(const MSG& msg) {
  if (qr_.PreTranslate(msg) || history_.PreTranslate(msg)) return true;
  if (hwnd_ == nullptr || presenter_.IsClosed() || msg.message != WM_KEYDOWN) return false;
  if (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd)) return false;
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool alt = GetKeyState(VK_MENU) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  switch (msg.wParam) {
    case VK_TAB:
      if (alt) return false;
      if (control) {
        SwitchPage(!shift);
      } else {
        MoveFocus(!shift);
      }
      return true;
    case VK_NEXT:   // Ctrl+PgDn
    case VK_PRIOR:  // Ctrl+PgUp
      if (!control || alt || shift) return false;
      SwitchPage(msg.wParam == VK_NEXT);
      return true;
    case VK_ESCAPE:
      if (control || alt) return false;
      SendMessageW(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);  // as the close button does
      return true;
    case VK_RETURN:  // starts nothing, and no box beeps at it
    case VK_F1:      // no help
      return true;
    default:
      return false;
  }
}

void MainWindow::UpdateCursor() {
  POINT point;
  if (hwnd_ == nullptr || !GetCursorPos(&point)) return;
  const HWND under = WindowFromPoint(point);
  if (under == hwnd_ || IsChild(hwnd_, under)) {
    SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  }
}

void MainWindow::ShowBusyCursor(bool) {
  // WM_SETCURSOR asks the presenter; a closed window's cursor changes with the next move.
  if (!presenter_.IsClosed()) UpdateCursor();
}

void MainWindow::ShowMessage(const std::string& text, bool warning) {
  if (hwnd_ == nullptr) return;
  showMessage_(Utf8ToWide(text), warning);
}

bool MainWindow::OpenUrl(const std::string& link) { return OpenWithShell(link); }

// The program that took the link may still give up at once: Wine hands every web address to its
// winebrowser, which ends with a non-zero status when the desktop has no browser. That program is
// watched for a while on a thread of its own, and the window learns from kLinkWatchEnded whether
// it ended so.
bool MainWindow::OpenWithShell(const std::string& link) {
  const std::wstring wide = Utf8ToWide(link);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.hwnd = hwnd_;
  info.lpVerb = L"open";
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return false;
  if (info.hProcess != nullptr) {
    const int number = ++lastOpened_;
    openedLinks_[number] = link;
    std::thread([process = info.hProcess, window = hwnd_, number] {
      DWORD status = 0;
      const bool failed = WaitForSingleObject(process, kBrowserWatch) == WAIT_OBJECT_0 &&
                          GetExitCodeProcess(process, &status) && status != 0;
      PostMessageW(window, kLinkWatchEnded, static_cast<WPARAM>(number), failed ? 1 : 0);
      CloseHandle(process);
    }).detach();
  }
  return true;
}

void MainWindow::ShowProgress(int done, int total) { taskbar_.Show(hwnd_, done, total); }

std::string MainWindow::ReadInputBox() {
  if (presenter_.IsClosed() || hwnd_ == nullptr) return {};
  return WideToUtf8(WindowText(ControlHandle(Control::InputBox)));
}

void MainWindow::ClearOutputBox() {
  if (presenter_.IsClosed() || hwnd_ == nullptr) return;
  SetWindowTextW(ControlHandle(Control::OutputBox), L"");
}

void MainWindow::AppendToOutputBox(std::string_view text) { AppendLine(text, Encoding::kCp936); }

void MainWindow::AppendLine(std::string_view text, Encoding encoding) {
  if (presenter_.IsClosed() || hwnd_ == nullptr) return;
  const HWND box = ControlHandle(Control::OutputBox);
  const std::wstring shown =
      encoding == Encoding::kUtf8 ? Utf8ToWide(text) : Utf8ToWide(Cp936ToUtf8(text));
  // Caret to the end (any selection of the user's is dropped), into view, then the text goes in
  // as an edit that cannot be undone.
  const LRESULT end = GetWindowTextLengthW(box);
  SendMessageW(box, EM_SETSEL, end, end);
  SendMessageW(box, EM_SCROLLCARET, 0, 0);
  SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(shown.c_str()));
  SendMessageW(box, EM_SCROLLCARET, 0, 0);
}

int RunMessageLoop(MainWindow& window) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (window.PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK MainWindow::OutputBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<MainWindow*>(data);
  if (const auto handled = self->menuKey_.Filter(hwnd, message, wParam, lParam, hwnd)) {
    return *handled;
  }
  switch (message) {
    case WM_LBUTTONDBLCLK: {
      // Instead of the box's word selection.
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      POINT onScreen = at;
      ClientToScreen(hwnd, &onScreen);
      self->notePoint_ = onScreen;
      self->presenter_.OnOutputDoubleClicked(self->OutputText(), self->OutputLineAt(at));
      return 0;
    }
    case WM_CONTEXTMENU: {
      if (lParam == -1) {  // from the keyboard: at the caret, for its line
        POINT at{};
        if (GetFocus() != hwnd || !GetCaretPos(&at)) {
          const LRESULT position = SendMessageW(
              hwnd, EM_POSFROMCHAR,
              SendMessageW(hwnd, EM_LINEINDEX, SendMessageW(hwnd, EM_LINEFROMCHAR, -1, 0), 0), 0);
          if (position != -1) at = {GET_X_LPARAM(position), GET_Y_LPARAM(position)};
        }
        const int line = self->OutputCaretLine();
        ClientToScreen(hwnd, &at);
        self->ShowOutputMenu(at, line);
      } else {
        const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        POINT client = at;
        ScreenToClient(hwnd, &client);
        self->ShowOutputMenu(at, self->OutputLineAt(client));
      }
      return 0;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, &MainWindow::OutputBoxProc, kOutputBoxSubclass);
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

std::string MainWindow::OutputText() const {
  return WideToUtf8(WindowText(ControlHandle(Control::OutputBox)));
}

namespace {

// The line of `box`'s text holding the start of its display line `displayLine`: the box wraps
// long lines, and the model counts the text's lines.
int TextLineOf(HWND box, LRESULT displayLine) {
  const LRESULT start = SendMessageW(box, EM_LINEINDEX, static_cast<WPARAM>(displayLine), 0);
  if (start < 0) return -1;
  const std::wstring text = WindowText(box);
  const auto end = text.begin() + std::min<std::ptrdiff_t>(start, std::ssize(text));
  return static_cast<int>(std::count(text.begin(), end, L'\n'));
}

}  // namespace

int MainWindow::OutputLineAt(POINT point) const {
  const HWND box = ControlHandle(Control::OutputBox);
  const LRESULT found = SendMessageW(box, EM_CHARFROMPOS, 0, MAKELPARAM(point.x, point.y));
  if (found == -1) return -1;
  return TextLineOf(box, HIWORD(found));
}

int MainWindow::OutputCaretLine() const {
  const HWND box = ControlHandle(Control::OutputBox);
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return TextLineOf(box, SendMessageW(box, EM_LINEFROMCHAR, end, 0));
}

void MainWindow::ShowOutputMenu(POINT at, int line) {
  const HWND box = ControlHandle(Control::OutputBox);
  const std::string text = OutputText();
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const LinkMenuState state{window::LinkOnLine(text, line).has_value(),
                            !window::LinksIn(text).empty(), start != end, !text.empty()};
  const HMENU menu = BuildLinkMenu(state);
  if (menu == nullptr) return;
  const UINT command = trackMenu_(menu, at);
  DestroyMenu(menu);
  if (command != 0) RunOutputCommand(command, line);
}

void MainWindow::RunOutputCommand(UINT command, int line) {
  const HWND box = ControlHandle(Control::OutputBox);
  if (const auto action = LinkActionOfCommand(command)) {
    presenter_.OnLinkAction(*action, OutputText(), line);
  } else if (command == kHistoryCommand) {
    presenter_.OnHistoryClicked();
  } else if (command == kCopySelectionCommand) {
    SendMessageW(box, WM_COPY, 0, 0);
  } else if (command == kSelectAllCommand) {
    SendMessageW(box, EM_SETSEL, 0, -1);
  }
}

void MainWindow::CopyText(const std::string& text) {
  if (hwnd_ != nullptr) CopyTextToClipboard(hwnd_, Utf8ToWide(text));
}

void MainWindow::ShowCopiedNote() {
  if (hwnd_ == nullptr) return;
  TOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
  tool.hwnd = hwnd_;
  tool.uId = kCopiedNoteTool;
  std::wstring text = Utf8ToWide(window::kCopied);
  tool.lpszText = text.data();
  if (note_ == nullptr) {
    note_ = CreateWindowExW(
        WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd_, GWLP_HINSTANCE)), nullptr);
    if (note_ == nullptr) return;
    SendMessageW(note_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  // Just below and right of the pointer, clear of the cursor's arrow.
  POINT at{};
  if (notePoint_) {
    at = *std::exchange(notePoint_, std::nullopt);
  } else {
    GetCursorPos(&at);
  }
  const int offset = ScaleToDpi(16, dpi_);
  SendMessageW(note_, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x + offset, at.y + offset));
  SendMessageW(note_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
  SetTimer(hwnd_, kCopiedNoteTimer, window::kCopiedNoteMs, nullptr);
}

void MainWindow::ShowQrWindow(const std::string& link, const QrModules& code) {
  if (hwnd_ != nullptr) qr_.Show(hwnd_, link, code);
}

void MainWindow::ShowHistoryWindow() {
  if (hwnd_ != nullptr) history_.Show(hwnd_);
}

void MainWindow::HistoryRecorded() {
  if (history_.Handle() != nullptr) history_.Presenter().OnRunRecorded();
}

}  // namespace brevimo::winui
