#include "winui/main_window.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shobjidl.h>
#include <uxtheme.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "demo/demo_services.h"
#include "history/history.h"
#include "shortening/run_object.h"
#include "support/wine.h"
#include "text/codepage.h"
#include "window/history_window.h"
#include "window/link_actions.h"
#include "winui/dpi.h"
#include "winui/history_window.h"
#include "winui/link_menu.h"
#include "winui/qr_window.h"
#include "winui/wide_text.h"

namespace brevimo::winui {
namespace {

using namespace std::chrono_literals;
using window::Control;

class Win32WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
  }

  void Open(Settings settings = BuiltInSettings()) {
    window_ = std::make_unique<MainWindow>(std::move(settings));
    ASSERT_TRUE(window_->Create(GetModuleHandleW(nullptr)));
    window_->SetShowMessage([this](const std::wstring& text, bool) { messages_.push_back(text); });
    window_->Presenter().SetOpenUrl([this](const std::string& link) {
      opened_.push_back(Utf8ToWide(link));
      return true;
    });
    window_->Show(SW_SHOWNORMAL);
    Pump();
  }

  void TearDown() override {
    window_.reset();
    Pump();
  }

  // Dispatches what is queued as the program's message loop does.
  void Pump() {
    DispatchQueuedMessages(
        [this](const MSG& msg) { return window_ && window_->PreTranslate(msg); });
  }

  HWND Handle(Control control) const { return window_->ControlHandle(control); }

  // A key pressed and released on the focused control (the window when none has the focus),
  // Shift and Ctrl held when asked.
  void Press(WORD key, bool shift = false, bool control = false) {
    BYTE state[256];
    GetKeyboardState(state);
    state[VK_SHIFT] = shift ? 0x80 : 0;
    state[VK_CONTROL] = control ? 0x80 : 0;
    SetKeyboardState(state);
    const HWND target = GetFocus() != nullptr ? GetFocus() : window_->Handle();
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    Pump();
    state[VK_SHIFT] = 0;
    state[VK_CONTROL] = 0;
    SetKeyboardState(state);
  }

  // A click of the left button on the tab of `page`, as the mouse makes it.
  void ClickTab(int page) {
    RECT tab{};
    SendMessageW(Handle(Control::Tabs), TCM_GETITEMRECT, page, reinterpret_cast<LPARAM>(&tab));
    const LPARAM at = MAKELPARAM((tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
    PostMessageW(Handle(Control::Tabs), WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(Handle(Control::Tabs), WM_LBUTTONUP, 0, at);
    Pump();
  }

  int CurrentPage() const {
    return static_cast<int>(SendMessageW(Handle(Control::Tabs), TCM_GETCURSEL, 0, 0));
  }

  // Waits, dispatching, until `done` or about ten seconds have passed.
  template <typename Done>
  bool PumpUntil(Done done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      Pump();
      Sleep(10);
    }
    return done();
  }

  void SelectPage(int page) {
    // Without TCS_BUTTONS this selects the page and notifies the window, as a click does.
    SendMessageW(Handle(Control::Tabs), TCM_SETCURFOCUS, page, 0);
    Pump();
  }

  static std::wstring Text(HWND handle) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(handle)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(handle, text.data(), static_cast<int>(text.size()))));
    return text;
  }

  static std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find(L"\r\n", start);
      if (end == std::wstring::npos) {
        lines.push_back(text.substr(start));
        break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  static LONG Style(HWND handle) { return GetWindowLongW(handle, GWL_STYLE); }
  static LONG ExStyle(HWND handle) { return GetWindowLongW(handle, GWL_EXSTYLE); }
  static bool Shown(HWND handle) { return (Style(handle) & WS_VISIBLE) != 0; }

  std::unique_ptr<MainWindow> window_;
  std::vector<std::wstring> messages_;
  std::vector<std::wstring> opened_;
};

TEST_F(Win32WindowTest, ControlsHaveTheirGeometryTextsAndFont) {
  Settings settings = BuiltInSettings();
  settings.contactAddress = "someone@example.test";
  Open(settings);
  const HWND main = window_->Handle();
  EXPECT_EQ(Text(main), L"Brevimo by Tarsen");

  RECT client;
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, 376);
  EXPECT_EQ(client.bottom, 512);
  RECT outer;
  GetWindowRect(main, &outer);
  RECT workArea;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
  const window::Point centred = window::CentredPosition(
      {workArea.left, workArea.top, workArea.right - workArea.left, workArea.bottom - workArea.top},
      outer.right - outer.left, outer.bottom - outer.top);
  EXPECT_EQ(outer.left, centred.x);
  EXPECT_EQ(outer.top, centred.y);

  RECT tabs;
  GetWindowRect(Handle(Control::Tabs), &tabs);
  MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&tabs), 2);
  EXPECT_EQ(tabs.left, 0);
  EXPECT_EQ(tabs.top, 0);
  const HFONT guiFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  for (const window::ControlSpec& spec : window::Controls()) {
    SCOPED_TRACE(std::string(spec.name));
    const HWND handle = Handle(spec.control);
    ASSERT_NE(handle, nullptr);
    RECT rect;
    GetWindowRect(handle, &rect);
    MapWindowPoints(nullptr, spec.control == Control::Tabs ? main : Handle(Control::Tabs),
                    reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ((window::Rect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}),
              spec.geometry);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(handle, WM_GETFONT, 0, 0)), guiFont);
    EXPECT_EQ(Shown(handle), spec.page <= 0);
    EXPECT_TRUE(IsWindowEnabled(handle));
    if (!spec.text.empty()) {
      EXPECT_EQ(Text(handle), Utf8ToWide(spec.text));
    }
  }
  EXPECT_EQ(Text(Handle(Control::AboutLabel)),
            Utf8ToWide(window::AboutText("someone@example.test", "\r\n")));
  EXPECT_EQ(Text(Handle(Control::InputBox)), L"");
  EXPECT_EQ(Text(Handle(Control::OutputBox)), L"");

  ASSERT_EQ(SendMessageW(Handle(Control::Tabs), TCM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(Handle(Control::Tabs), TCM_GETCURSEL, 0, 0), 0);
  for (int page = 0; page < 2; ++page) {
    wchar_t caption[32] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption;
    item.cchTextMax = 32;
    SendMessageW(Handle(Control::Tabs), TCM_GETITEMW, page, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(std::wstring(caption), Utf8ToWide(window::PageCaption(page)));
  }
}

TEST_F(Win32WindowTest, ADpiChangeScalesTheWindowItsControlsAndTheFont) {
  Open();
  ASSERT_EQ(window_->Dpi(), SystemDpi());  // the test display's monitor: 96 dpi under Wine
  const HWND main = window_->Handle();
  LOGFONTW stock{};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof stock, &stock);

  // As Windows sends it when the window moves to a monitor of another DPI: the new DPI and the
  // size it suggests (here the frame around the scaled client area).
  const auto changeTo = [&](int dpi) {
    RECT suggested{0, 0, ScaleToDpi(window::kClientWidth, dpi),
                   ScaleToDpi(window::kClientHeight, dpi)};
    AdjustWindowRectEx(&suggested, GetWindowLongW(main, GWL_STYLE), FALSE, 0);
    OffsetRect(&suggested, 40 - suggested.left, 30 - suggested.top);
    SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(window_->Dpi(), dpi);
    RECT outer;
    GetWindowRect(main, &outer);
    EXPECT_TRUE(EqualRect(&outer, &suggested));
  };
  for (int dpi : {144, 120, SystemDpi()}) {
    SCOPED_TRACE(dpi);
    changeTo(dpi);
    RECT client;
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, ScaleToDpi(window::kClientWidth, dpi));
    EXPECT_EQ(client.bottom, ScaleToDpi(window::kClientHeight, dpi));
    const HFONT font =
        reinterpret_cast<HFONT>(SendMessageW(Handle(Control::InputBox), WM_GETFONT, 0, 0));
    LOGFONTW scaled{};
    ASSERT_NE(GetObjectW(font, sizeof scaled, &scaled), 0);
    EXPECT_EQ(scaled.lfHeight, MulDiv(stock.lfHeight, dpi, SystemDpi()));
    EXPECT_EQ(std::wstring(scaled.lfFaceName), std::wstring(stock.lfFaceName));
    for (const window::ControlSpec& spec : window::Controls()) {
      SCOPED_TRACE(std::string(spec.name));
      RECT rect;
      GetWindowRect(Handle(spec.control), &rect);
      MapWindowPoints(nullptr, spec.control == Control::Tabs ? main : Handle(Control::Tabs),
                      reinterpret_cast<POINT*>(&rect), 2);
      EXPECT_EQ((window::Rect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}),
                ScaleToDpi(spec.geometry, dpi));
      EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(Handle(spec.control), WM_GETFONT, 0, 0)),
                font);
    }
  }
  // Back at the system DPI the controls use the stock font itself again.
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(Handle(Control::Generate), WM_GETFONT, 0, 0)),
            GetStockObject(DEFAULT_GUI_FONT));
}

TEST_F(Win32WindowTest, StylesMakeAFixedFrameSunkenBoxesAndPlainLabels) {
  Open();
  const LONG frame = Style(window_->Handle());
  EXPECT_EQ(frame & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(frame & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_CHILD), 0);
  EXPECT_EQ(GetWindow(window_->Handle(), GW_OWNER), nullptr);

  const HWND input = Handle(Control::InputBox);
  const HWND output = Handle(Control::OutputBox);
  for (HWND box : {input, output}) {
    EXPECT_NE(ExStyle(box) & WS_EX_CLIENTEDGE, 0);
    EXPECT_EQ(Style(box) & (WS_HSCROLL | WS_VSCROLL | ES_NOHIDESEL | ES_PASSWORD | ES_NUMBER), 0);
    EXPECT_EQ(Style(box) & (ES_CENTER | ES_RIGHT | ES_UPPERCASE | ES_LOWERCASE), 0);
  }
  EXPECT_EQ(Style(input) & (ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL), ES_AUTOHSCROLL);
  EXPECT_EQ(Style(output) & (ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_WANTRETURN),
            ES_MULTILINE | ES_READONLY);
  for (Control button : {Control::Generate, Control::Support}) {
    EXPECT_EQ(Style(Handle(button)) & BS_TYPEMASK, BS_PUSHBUTTON);
    EXPECT_NE(Style(Handle(button)) & BS_MULTILINE, 0);
  }
  for (Control label : {Control::AddressLabel, Control::AboutLabel}) {
    EXPECT_NE(Style(Handle(label)) & SS_NOPREFIX, 0);
    EXPECT_EQ(ExStyle(Handle(label)) & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), 0);
  }
  EXPECT_EQ(Style(Handle(Control::AddressLabel)) & SS_TYPEMASK, SS_LEFTNOWORDWRAP);
  EXPECT_NE(Style(Handle(Control::AddressLabel)) & SS_CENTERIMAGE, 0);
  EXPECT_EQ(Style(Handle(Control::AboutLabel)) & SS_TYPEMASK, SS_LEFT);
}

TEST_F(Win32WindowTest, LabelsAreDrawnOverTheDialogFaceAndTheOutputBoxOnWhite) {
  Open();
  EXPECT_EQ(GetClassLongPtrW(window_->Handle(), GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
  const HDC dc = CreateCompatibleDC(nullptr);
  const auto colour = [&](Control control) {
    SetBkMode(dc, OPAQUE);
    return reinterpret_cast<HBRUSH>(SendMessageW(Handle(Control::Tabs), WM_CTLCOLORSTATIC,
                                                 reinterpret_cast<WPARAM>(dc),
                                                 reinterpret_cast<LPARAM>(Handle(control))));
  };
  for (Control label : {Control::AddressLabel, Control::AboutLabel}) {
    EXPECT_EQ(colour(label), GetSysColorBrush(COLOR_BTNFACE));
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
  }
  EXPECT_EQ(colour(Control::OutputBox), GetSysColorBrush(COLOR_WINDOW));
  // A themed tab control would paint its body lighter than the labels' background.
  EXPECT_EQ(GetWindowTheme(Handle(Control::Tabs)), nullptr);
  EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
  EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
  DeleteDC(dc);
}

TEST_F(Win32WindowTest, TabOrderWrapsAndPagesShowTheirControls) {
  Open();
  ASSERT_EQ(GetFocus(), Handle(Control::InputBox));
  for (Control expected :
       {Control::Generate, Control::OutputBox, Control::Support, Control::InputBox}) {
    Press(VK_TAB);
    EXPECT_EQ(GetFocus(), Handle(expected));
  }
  Press(VK_TAB, true);
  EXPECT_EQ(GetFocus(), Handle(Control::Support));
  Press(VK_TAB, true);
  EXPECT_EQ(GetFocus(), Handle(Control::OutputBox));

  SetWindowTextW(Handle(Control::InputBox), L"kept.example/a");
  SelectPage(1);
  for (Control control : window::PageControls(0)) EXPECT_FALSE(Shown(Handle(control)));
  EXPECT_TRUE(Shown(Handle(Control::AboutLabel)));
  const HWND focused = GetFocus();
  EXPECT_EQ(focused, Handle(Control::Tabs));
  Press(VK_TAB);  // no control of the order is visible
  EXPECT_EQ(GetFocus(), focused);

  SelectPage(0);
  EXPECT_FALSE(Shown(Handle(Control::AboutLabel)));
  for (Control control : window::PageControls(0)) EXPECT_TRUE(Shown(Handle(control)));
  EXPECT_EQ(GetFocus(), Handle(Control::InputBox));
  EXPECT_EQ(Text(Handle(Control::InputBox)), L"kept.example/a");
  Press(VK_TAB, true);
  EXPECT_EQ(GetFocus(), Handle(Control::Support));
}

// Ctrl+Tab and Ctrl+PgDn select the next page, Ctrl+Shift+Tab and Ctrl+PgUp the previous one,
// wrapping around, from any control; a page selected by key or by a click on its tab puts the
// focus where Tab from the tab control would, never on the support button: Enter or Space meant
// for the input box must not open the browser.
TEST_F(Win32WindowTest, CtrlTabAndCtrlPageKeysSwitchPagesAndFocusFollowsTheOrder) {
  Open();
  struct Step {
    WORD key;
    bool shift;
    int page;
  };
  const Step steps[] = {{VK_TAB, false, 1},   {VK_TAB, false, 0},  {VK_TAB, true, 1},
                        {VK_TAB, true, 0},    {VK_NEXT, false, 1}, {VK_NEXT, false, 0},
                        {VK_PRIOR, false, 1}, {VK_PRIOR, false, 0}};
  for (const Step& step : steps) {
    SetFocus(step.page == 1 ? Handle(Control::Support) : GetFocus());
    Press(step.key, step.shift, true);
    ASSERT_EQ(CurrentPage(), step.page) << step.key << " shift " << step.shift;
    EXPECT_EQ(Shown(Handle(Control::AboutLabel)), step.page == 1);
    EXPECT_EQ(Shown(Handle(Control::Support)), step.page == 0);
    EXPECT_EQ(GetFocus(), step.page == 0 ? Handle(Control::InputBox) : Handle(Control::Tabs));
  }
  // Plain PgDn and Ctrl+Shift+PgDn switch nothing.
  Press(VK_NEXT);
  Press(VK_NEXT, true, true);
  EXPECT_EQ(CurrentPage(), 0);

  SetFocus(Handle(Control::Support));
  ClickTab(1);
  ASSERT_EQ(CurrentPage(), 1);
  ClickTab(0);
  ASSERT_EQ(CurrentPage(), 0);
  EXPECT_EQ(GetFocus(), Handle(Control::InputBox));
  Press(VK_RETURN);
  Press(VK_SPACE);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(Win32WindowTest, EnterStartsNothingSpaceClicksAndEscCloses) {
  Open();
  int runs = 0;
  window_->Presenter().SetRunFunction([&](const Catalogue&, WindowOperations&, const RunOptions&) {
    ++runs;
    return 1;
  });
  SetWindowTextW(Handle(Control::InputBox), L"example.com/a");
  Press(VK_RETURN);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(Text(Handle(Control::InputBox)), L"example.com/a");

  Press(VK_TAB);
  ASSERT_EQ(GetFocus(), Handle(Control::Generate));
  Press(VK_RETURN);
  EXPECT_EQ(runs, 0);
  Press(VK_SPACE);
  EXPECT_EQ(runs, 1);

  SetFocus(Handle(Control::Support));
  Press(VK_SPACE);
  Press(VK_SPACE);
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0], Utf8ToWide(window::SupportLink(BuiltInSettings())));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(messages_.empty());

  const HWND main = window_->Handle();
  SetFocus(Handle(Control::InputBox));
  Press(VK_ESCAPE);
  EXPECT_FALSE(IsWindow(main));
  EXPECT_TRUE(window_->Presenter().IsClosed());
  EXPECT_EQ(window_->ReadInputBox(), "");
}

TEST_F(Win32WindowTest, BoxesConvertTextAndTheOutputBoxFollowsItsLastLine) {
  Open();
  SetWindowTextW(Handle(Control::InputBox), L"例子.example/路径?q=a b&x=😀");
  EXPECT_EQ(window_->ReadInputBox(), "例子.example/路径?q=a b&x=😀");

  window_->AppendToOutputBox(Utf8ToCp936("短链 http://a.example/1\r\n"));
  window_->AppendToOutputBox("http://b.example/2\r\n");
  const HWND output = Handle(Control::OutputBox);
  EXPECT_EQ(Text(output), L"短链 http://a.example/1\r\nhttp://b.example/2\r\n");
  // A line in UTF-8 shows every character, one that code page 936 lacks too.
  window_->AppendLine("http://c.example/😀\r\n", Encoding::kUtf8);
  EXPECT_EQ(Text(output),
            L"短链 http://a.example/1\r\nhttp://b.example/2\r\nhttp://c.example/😀\r\n");
  EXPECT_EQ(SendMessageW(output, EM_CANUNDO, 0, 0), 0);

  for (int i = 0; i < 60; ++i) window_->AppendToOutputBox("http://c.example/line\r\n");
  const auto length = static_cast<LPARAM>(GetWindowTextLengthW(output));
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(output, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, static_cast<DWORD>(length));
  EXPECT_EQ(end, static_cast<DWORD>(length));
  EXPECT_GT(SendMessageW(output, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  const LRESULT last = SendMessageW(output, EM_POSFROMCHAR, length - 3, 0);
  RECT client;
  GetClientRect(output, &client);
  EXPECT_GE(static_cast<short>(HIWORD(last)), 0);
  EXPECT_LT(static_cast<short>(HIWORD(last)), client.bottom);

  window_->ClearOutputBox();
  EXPECT_EQ(Text(output), L"");
}

TEST_F(Win32WindowTest, ARunAgainstTheDemoServicesGivesTwelveLines) {
  const auto demo = DemoServices::StartOnFreePorts();
  ASSERT_NE(demo, nullptr);
  Open(demo->PointSettings());
  SetWindowTextW(Handle(Control::InputBox), L"example.com/a");
  SetFocus(Handle(Control::Generate));
  Press(VK_SPACE);
  const std::vector<std::wstring> lines = Lines(Text(Handle(Control::OutputBox)));
  ASSERT_EQ(lines.size(), 12u);
  for (const std::wstring& line : lines)
    EXPECT_EQ(line.rfind(L"http://", 0), 0u) << WideToUtf8(line);
  EXPECT_EQ(window_->Presenter().RunsInProgress(), 0);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(Win32WindowTest, AClickDuringAWaitSupersedesTheRun) {
  const auto demo = DemoServices::StartOnFreePorts(20ms);
  ASSERT_NE(demo, nullptr);
  Open(demo->PointSettings());
  SetWindowTextW(Handle(Control::InputBox), L"example.com/b");
  // Dispatched during the first run's first wait: the second run goes in nested.
  const HWND generate = Handle(Control::Generate);
  PostMessageW(Handle(Control::Tabs), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(generate), BN_CLICKED),
               reinterpret_cast<LPARAM>(generate));
  window_->Presenter().OnGenerateClicked();
  EXPECT_EQ(Lines(Text(Handle(Control::OutputBox))).size(), 12u);
  EXPECT_EQ(window_->Presenter().RunsInProgress(), 0);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(Win32WindowTest, ClosingDuringARunEndsItAtOnce) {
  const auto demo = DemoServices::StartOnFreePorts(300ms);
  ASSERT_NE(demo, nullptr);
  Open(demo->PointSettings());
  SetWindowTextW(Handle(Control::InputBox), L"example.com/c");
  const HWND main = window_->Handle();
  PostMessageW(main, WM_CLOSE, 0, 0);
  const auto start = std::chrono::steady_clock::now();
  window_->Presenter().OnGenerateClicked();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // twelve answers would take 3.6 s
  EXPECT_FALSE(IsWindow(main));
  EXPECT_EQ(window_->Presenter().RunsInProgress(), 0);
  EXPECT_TRUE(messages_.empty());
}

// The output box spans the tab control's width at its own place and size, yet the tab control's
// right frame shows beside it as it does below it, and its bottom frame stays whole.
TEST_F(Win32WindowTest, TheTabControlsFrameStaysVisibleBesideTheOutputBox) {
  Open();
  RedrawWindow(window_->Handle(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Pump();
  const HWND tabs = Handle(Control::Tabs);
  RECT box;
  GetWindowRect(Handle(Control::OutputBox), &box);
  MapWindowPoints(HWND_DESKTOP, tabs, reinterpret_cast<POINT*>(&box), 2);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, window::kClientWidth);
  EXPECT_EQ(box.bottom, 504);
  RECT frame;
  GetClientRect(tabs, &frame);
  const HDC screen = GetDC(nullptr);
  const auto pixel = [&](LONG x, LONG y) {
    POINT at{x, y};
    ClientToScreen(tabs, &at);
    return GetPixel(screen, at.x, at.y);
  };
  const LONG strip = (box.bottom + frame.bottom) / 2;  // below the box, inside the frame
  for (LONG x = frame.right - GetSystemMetrics(SM_CXEDGE); x < frame.right; ++x) {
    for (LONG y : {box.top + 20, (box.top + box.bottom) / 2, box.bottom - 2}) {
      EXPECT_EQ(pixel(x, y), pixel(x, strip)) << x << "," << y;
    }
  }
  for (LONG y = frame.bottom - GetSystemMetrics(SM_CYEDGE); y < frame.bottom; ++y) {
    EXPECT_EQ(pixel(box.right / 2, y), pixel(8, y)) << y;
  }
  // The box's own face is drawn left of the frame.
  EXPECT_EQ(pixel(box.right / 2, (box.top + box.bottom) / 2), RGB(255, 255, 255));
  ReleaseDC(nullptr, screen);
}

// A taskbar that records what the window puts on its button.
class RecordingTaskbar final : public ITaskbarList3 {
 public:
  struct Call {
    HWND window;
    TBPFLAG state;  // SetProgressState; TBPF_NORMAL with the value of SetProgressValue
    ULONGLONG done;
    ULONGLONG total;
    friend bool operator==(const Call&, const Call&) = default;
  };
  std::vector<Call> calls;
  int created = 0;
  LONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG done,
                                             ULONGLONG total) override {
    if (!calls.empty() && calls.back().window == window && calls.back().state == TBPF_NORMAL) {
      calls.back().done = done;
      calls.back().total = total;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG state) override {
    calls.push_back({window, state, 0, 0});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }
};

// The run's progress goes onto the taskbar button once the taskbar has announced it, the
// progress so far included, and goes when the run ends; without the announcement nothing is
// asked of the taskbar, and a taskbar that cannot be had (Wine's, in a program without COM) is
// no fault.
TEST_F(Win32WindowTest, ProgressGoesOntoTheTaskbarButtonOnceItExists) {
  Open();
  RecordingTaskbar taskbar;
  window_->SetTaskbarFactory([&]() -> ITaskbarList3* {
    ++taskbar.created;
    taskbar.AddRef();
    return &taskbar;
  });
  const HWND main = window_->Handle();
  const UINT buttonCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");
  ServiceReport report;
  bool announce = false;
  window_->Presenter().SetRunFunction(
      [&](const Catalogue&, WindowOperations&, const RunOptions& options) {
        options.observer->ServiceFinished(report);
        if (announce) SendMessageW(main, buttonCreated, 0, 0);  // mid-run
        for (int i = 1; i < 12; ++i) options.observer->ServiceFinished(report);
        return 12;
      });
  SetWindowTextW(Handle(Control::InputBox), L"example.com/p");
  window_->Presenter().OnGenerateClicked();
  EXPECT_EQ(taskbar.created, 0);

  using Call = RecordingTaskbar::Call;
  announce = true;
  window_->Presenter().OnGenerateClicked();
  EXPECT_EQ(taskbar.created, 1);
  std::vector<Call> expected = {{main, TBPF_NORMAL, 1, 12}};
  for (ULONGLONG done = 2; done <= 12; ++done) expected.push_back({main, TBPF_NORMAL, done, 12});
  expected.push_back({main, TBPF_NOPROGRESS, 0, 0});
  EXPECT_EQ(taskbar.calls, expected);

  window_.reset();
  EXPECT_EQ(taskbar.references, 1);  // let go with the window

  Open();  // the shell's own taskbar, whatever it is here
  SendMessageW(window_->Handle(), buttonCreated, 0, 0);
  window_->Presenter().SetRunFunction(
      [&](const Catalogue&, WindowOperations&, const RunOptions& options) {
        options.observer->ServiceFinished(report);
        return 1;
      });
  SetWindowTextW(Handle(Control::InputBox), L"example.com/p");
  window_->Presenter().OnGenerateClicked();
  EXPECT_TRUE(messages_.empty());
}

// Without a browser the program the shell starts for the link gives up (under Wine: winebrowser,
// here told to try a browser that does not exist); the window then shows the link to copy, as on
// Linux.
TEST_F(Win32WindowTest, TheSupportButtonWithoutABrowserShowsTheLink) {
  if (!test::RunningUnderWine()) GTEST_SKIP() << "would open the desktop's browser";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t browsers[] = L"brevimo-no-such-browser";
  RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(browsers),
                 sizeof browsers);
  RegCloseKey(key);
  Settings settings = BuiltInSettings();
  settings.portalHost = "127.0.0.1:9";  // were a browser started after all, it stays on loopback
  Open(settings);
  window_->Presenter().SetOpenUrl({});  // the window's own: the shell
  SetFocus(Handle(Control::Support));
  Press(VK_SPACE);
  ASSERT_TRUE(PumpUntil([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_[0],
            Utf8ToWide(std::string(window::kNoBrowser) + "\r\n" + window::SupportLink(settings)));
  EXPECT_EQ(messages_.size(), 1u);

  // A link opened from the output box's menu: its own warning, with that link.
  const std::wstring link = L"http://127.0.0.1:9/链接?a=1&b=%20";
  SetWindowTextW(Handle(Control::OutputBox), (link + L"\r\n").c_str());
  window_->SetTrackMenu(
      [](HMENU, POINT) { return LinkMenuCommand(window::LinkAction::kOpenLink); });
  SendMessageW(Handle(Control::OutputBox), WM_CONTEXTMENU,
               reinterpret_cast<WPARAM>(Handle(Control::OutputBox)), -1);
  ASSERT_TRUE(PumpUntil([&] { return messages_.size() == 2; }));
  EXPECT_EQ(messages_[1], Utf8ToWide(std::string(window::kNoBrowser)) + L"\r\n" + link);
}

TEST_F(Win32WindowTest, ARunWithoutLinksSaysWhy) {
  Settings settings = BuiltInSettings();
  for (std::string& host : settings.hosts) host = "127.0.0.1:9";  // nothing listens there
  Open(settings);
  SetWindowTextW(Handle(Control::InputBox), L"example.com/d");
  window_->Presenter().OnGenerateClicked();
  EXPECT_EQ(Text(Handle(Control::OutputBox)), L"");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].rfind(L"没有得到短网址。\r\n", 0), 0u) << WideToUtf8(messages_[0]);
}

// The output box's link actions: what a double-click and the context menu do, and the QR window.
class Win32LinkActionsTest : public Win32WindowTest {
 protected:
  struct MenuItem {
    std::wstring caption;  // empty for the separator
    UINT command;
    bool enabled;  // true for the separator
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
  };

  // Opens the window with the menu tracked here: each menu is recorded and `choose_` picked.
  void OpenWithLinks(const std::wstring& text) {
    Open();
    window_->SetTrackMenu([this](HMENU menu, POINT at) {
      std::vector<MenuItem> items;
      for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t caption[128] = {};
        GetMenuStringW(menu, i, caption, 128, MF_BYPOSITION);
        const UINT state = GetMenuState(menu, i, MF_BYPOSITION);
        items.push_back({caption, GetMenuItemID(menu, i),
                         (state & MF_SEPARATOR) != 0 || (state & MF_GRAYED) == 0});
      }
      menus_.push_back(items);
      menuPoints_.push_back(at);
      return choose_;
    });
    SetWindowTextW(Handle(Control::OutputBox), text.c_str());
  }

  HWND Box() const { return Handle(Control::OutputBox); }

  // A point in the box (client coordinates) on the display line `displayLine`.
  POINT OnDisplayLine(int displayLine) const {
    const LRESULT start = SendMessageW(Box(), EM_LINEINDEX, displayLine, 0);
    const LRESULT at = SendMessageW(Box(), EM_POSFROMCHAR, start, 0);
    return {static_cast<short>(LOWORD(at)) + 3, static_cast<short>(HIWORD(at)) + 3};
  }

  void DoubleClick(POINT at) {
    PostMessageW(Box(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    Pump();
  }

  // The context menu opened with the mouse at `at` (the box's client coordinates), `command`
  // chosen (0: none).
  void MenuAt(POINT at, UINT command) {
    choose_ = command;
    ClientToScreen(Box(), &at);
    SendMessageW(Box(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Box()), MAKELPARAM(at.x, at.y));
    Pump();
  }

  static void SetClipboardText(const std::wstring& text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
  }

  static std::wstring ClipboardText() {
    if (!OpenClipboard(nullptr)) return L"(clipboard not open)";
    std::wstring text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      text = static_cast<const wchar_t*>(GlobalLock(data));
      GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
  }

  // The clipboard's CF_DIB as a grey image (the blue channel), if it is one of 32 bits.
  static QrImage ClipboardImage() {
    QrImage image;
    if (!OpenClipboard(nullptr)) return image;
    if (const HANDLE data = GetClipboardData(CF_DIB)) {
      const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(data));
      if (header->biBitCount == 32 && header->biCompression == BI_RGB) {
        image.width = header->biWidth;
        image.height = std::abs(header->biHeight);
        const auto* bits = reinterpret_cast<const std::uint8_t*>(header + 1);
        for (int y = 0; y < image.height; ++y) {
          const int row = header->biHeight > 0 ? image.height - 1 - y : y;
          for (int x = 0; x < image.width; ++x) {
            image.pixels.push_back(bits[(static_cast<std::size_t>(row) * image.width + x) * 4]);
          }
        }
      }
      GlobalUnlock(data);
    }
    CloseClipboard();
    return image;
  }

  // The screen's pixels over `rect` of `window`'s client area, as grey values.
  static std::vector<std::uint8_t> ScreenGrey(HWND window, RECT rect) {
    MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&rect), 2);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    std::vector<std::uint8_t> grey;
    for (int i = 0; i < width * height; ++i)
      grey.push_back(static_cast<std::uint8_t*>(bits)[i * 4]);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return grey;
  }

  std::vector<std::vector<MenuItem>> menus_;
  std::vector<POINT> menuPoints_;
  UINT choose_ = 0;
};

constexpr wchar_t kLinkAmp[] = L"http://a.example/x?q=1&r=2";
constexpr wchar_t kLinkCjk[] = L"http://例子.example/路径?q=中文";
constexpr wchar_t kLinkPercent[] =
    L"https://b.example/%E4%B8%AD/a-path-long-enough-that-the-box-wraps-it-onto-a-second-line/"
    L"and-some-more-of-it";

// Lines of the box: two links, a blank line, a link the box wraps, and the empty line after the
// last line break.
std::wstring BoxText() {
  return std::wstring(kLinkAmp) + L"\r\n  " + kLinkCjk + L"  \r\n\r\n" + kLinkPercent + L"\r\n";
}

TEST_F(Win32LinkActionsTest, ADoubleClickCopiesTheLinesLinkAndShowsTheNote) {
  OpenWithLinks(BoxText());
  ASSERT_EQ(SendMessageW(Box(), EM_LINEFROMCHAR, SendMessageW(Box(), EM_LINEINDEX, 4, 0), 0), 4);
  ASSERT_EQ(SendMessageW(Box(), EM_LINELENGTH, SendMessageW(Box(), EM_LINEINDEX, 2, 0), 0), 0);
  ASSERT_GT(SendMessageW(Box(), EM_LINELENGTH, SendMessageW(Box(), EM_LINEINDEX, 4, 0), 0), 0)
      << "the long link should wrap onto display line 4";
  struct Case {
    int displayLine;
    std::wstring copied;  // empty: nothing copied
  };
  const Case cases[] = {
      {0, kLinkAmp}, {1, kLinkCjk}, {2, L""}, {3, kLinkPercent}, {4, kLinkPercent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.displayLine);
    SetClipboardText(L"before");
    SendMessageW(Box(), EM_SETSEL, 1, 1);
    DoubleClick(OnDisplayLine(c.displayLine));
    EXPECT_EQ(ClipboardText(), c.copied.empty() ? L"before" : c.copied);
    // No word gets selected.
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(Box(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 1u);
  }
  const HWND note = window_->CopiedNote();
  ASSERT_NE(note, nullptr);
  wchar_t text[32] = {};
  TOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = window_->Handle();
  tool.uId = 1;
  tool.lpszText = text;
  SendMessageW(note, TTM_GETTEXTW, 32, reinterpret_cast<LPARAM>(&tool));
  EXPECT_EQ(std::wstring(text), Utf8ToWide(window::kCopied));
  DoubleClick(OnDisplayLine(0));
  EXPECT_TRUE(IsWindowVisible(note));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(note); }));
}

TEST_F(Win32LinkActionsTest, TheMenuOffersTheLinkItemsThenTheStandardOnes) {
  OpenWithLinks(BoxText());
  const auto expected = [](bool onLink, bool anyLink, bool selection, bool text) {
    std::vector<MenuItem> items;
    for (const window::LinkMenuItem& item : window::LinkMenuItems()) {
      const bool enabled = item.action == window::LinkAction::kCopyAllLinks ? anyLink : onLink;
      items.push_back({Utf8ToWide(item.caption), LinkMenuCommand(item.action), enabled});
    }
    items.push_back({L"", 0, true});
    items.push_back({Utf8ToWide(window::kHistoryMenuCaption), kHistoryCommand, true});
    items.push_back({L"", 0, true});
    items.push_back({SystemEditMenuCaptions().copy, kCopySelectionCommand, selection});
    items.push_back({SystemEditMenuCaptions().selectAll, kSelectAllCommand, text});
    return items;
  };
  MenuAt(OnDisplayLine(1), 0);
  SendMessageW(Box(), EM_SETSEL, 0, 4);
  MenuAt(OnDisplayLine(2), 0);
  SetWindowTextW(Box(), L"");
  MenuAt(OnDisplayLine(0), 0);
  ASSERT_EQ(menus_.size(), 3u);
  EXPECT_EQ(menus_[0], expected(true, true, false, true));
  EXPECT_EQ(menus_[1], expected(false, true, true, true));
  EXPECT_EQ(menus_[2], expected(false, false, false, false));
  EXPECT_FALSE(SystemEditMenuCaptions().copy.empty());
}

TEST_F(Win32LinkActionsTest, EachMenuItemActsOnTheLineUnderThePointer) {
  OpenWithLinks(BoxText());
  using window::LinkAction;
  MenuAt(OnDisplayLine(4), LinkMenuCommand(LinkAction::kCopyLink));
  EXPECT_EQ(ClipboardText(), kLinkPercent);
  MenuAt(OnDisplayLine(2), LinkMenuCommand(LinkAction::kCopyAllLinks));
  EXPECT_EQ(ClipboardText(), std::wstring(kLinkAmp) + L"\r\n" + kLinkCjk + L"\r\n" + kLinkPercent);
  MenuAt(OnDisplayLine(1), LinkMenuCommand(LinkAction::kOpenLink));
  EXPECT_EQ(opened_, std::vector<std::wstring>{kLinkCjk});
  // A command that needs a link does nothing on a line without one.
  MenuAt(OnDisplayLine(2), LinkMenuCommand(LinkAction::kOpenLink));
  EXPECT_EQ(opened_.size(), 1u);

  MenuAt(OnDisplayLine(0), kSelectAllCommand);
  DWORD start = 1;
  DWORD end = 0;
  SendMessageW(Box(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, static_cast<DWORD>(GetWindowTextLengthW(Box())));
  MenuAt(OnDisplayLine(0), kCopySelectionCommand);
  EXPECT_EQ(ClipboardText(), BoxText());

  // The QR window follows the line chosen; one at a time.
  MenuAt(OnDisplayLine(0), LinkMenuCommand(LinkAction::kShowQr));
  const HWND qr = window_->Qr().Handle();
  ASSERT_NE(qr, nullptr);
  EXPECT_EQ(GetWindow(qr, GW_OWNER), window_->Handle());
  EXPECT_EQ(Text(qr), Utf8ToWide(window::kQrTitle));
  EXPECT_EQ(Text(GetDlgItem(qr, kQrLinkBoxId)), kLinkAmp);
  MenuAt(OnDisplayLine(1), LinkMenuCommand(LinkAction::kShowQr));
  EXPECT_EQ(window_->Qr().Handle(), qr);
  EXPECT_EQ(Text(GetDlgItem(qr, kQrLinkBoxId)), kLinkCjk);
  EXPECT_TRUE(messages_.empty());
}

// The menu key and Shift+F10 open the menu for the caret's line, at the caret; Ctrl+C copies.
TEST_F(Win32LinkActionsTest, TheKeyboardMenuActsOnTheCaretsLine) {
  OpenWithLinks(BoxText());
  SetFocus(Box());
  const LRESULT inCjkLine = SendMessageW(Box(), EM_LINEINDEX, 1, 0) + 4;
  choose_ = LinkMenuCommand(window::LinkAction::kCopyLink);
  // The menu key, and the message it and Shift+F10 make. (Shift+F10 itself is left out: under
  // Wine its posted key-up also starts the system menu's keyboard mode, which waits for keys.)
  for (const WORD key : {WORD{VK_APPS}, WORD{0}}) {
    SCOPED_TRACE(key);
    SetClipboardText(L"before");
    menuPoints_.clear();
    SendMessageW(Box(), EM_SETSEL, inCjkLine, inCjkLine);
    if (key == 0) {
      SendMessageW(Box(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Box()), -1);
    } else {
      PostMessageW(Box(), WM_KEYDOWN, key, 1);
      PostMessageW(Box(), WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    }
    Pump();
    EXPECT_EQ(ClipboardText(), kLinkCjk);
    ASSERT_EQ(menuPoints_.size(), 1u);
    POINT caret = menuPoints_[0];
    ScreenToClient(Box(), &caret);
    const LRESULT expected = SendMessageW(Box(), EM_POSFROMCHAR, inCjkLine, 0);
    EXPECT_NEAR(caret.x, static_cast<short>(LOWORD(expected)), 2);
    EXPECT_NEAR(caret.y, static_cast<short>(HIWORD(expected)), 2);
  }
  // Ctrl+C still copies the selection.
  SendMessageW(Box(), EM_SETSEL, 0, 4);
  Press('C', false, true);
  EXPECT_EQ(ClipboardText(), L"http");
}

TEST_F(Win32LinkActionsTest, TheQrWindowDrawsCopiesSavesAndClosesWithEsc) {
  OpenWithLinks(BoxText());
  window_->Presenter().OnLinkAction(window::LinkAction::kShowQr, WideToUtf8(BoxText()), 1);
  const QrWindow& qr = window_->Qr();
  ASSERT_NE(qr.Handle(), nullptr);
  const std::string link = WideToUtf8(kLinkCjk);
  const auto code = QrForLink(link);
  ASSERT_TRUE(code.has_value());

  // Drawn crisp: each module a block of whole screen pixels.
  RedrawWindow(qr.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  Pump();
  EXPECT_GE(qr.PixelsPerModule(), kMinPixelsPerModule);
  const QrImage onScreen = DrawQr(*code, qr.PixelsPerModule());
  const RECT drawn = qr.CodeRect();
  EXPECT_EQ(drawn.right - drawn.left, onScreen.width);
  EXPECT_EQ(ScreenGrey(qr.Handle(), drawn), onScreen.pixels);

  const auto click = [&](int id) {
    SendMessageW(qr.Handle(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(qr.Handle(), id)));
    Pump();
  };
  click(kQrCopyImageId);
  const QrImage copied = ClipboardImage();
  const QrImage expected = DrawQr(*code, kQrFilePixelsPerModule);
  EXPECT_EQ(copied.width, expected.width);
  EXPECT_EQ(copied.pixels, expected.pixels);

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / L"brevimo 二维码 test.png";
  std::filesystem::remove(file);
  std::vector<std::wstring> suggested;
  bool cancel = true;
  window_->SetAskSaveFile(
      [&](HWND, const std::wstring& name) -> std::optional<std::filesystem::path> {
        suggested.push_back(name);
        if (cancel) return std::nullopt;
        return file;
      });
  click(kQrSaveId);
  EXPECT_FALSE(std::filesystem::exists(file));
  cancel = false;
  click(kQrSaveId);
  EXPECT_EQ(suggested, std::vector<std::wstring>(2, Utf8ToWide(window::SuggestedQrFileName(link))));
  std::ifstream in(file, std::ios::binary);
  const std::string saved{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(saved, PngFile(expected));
  in.close();
  std::filesystem::remove(file);
  EXPECT_TRUE(messages_.empty());

  // Esc on the focused control of the QR window closes it, and only it.
  const HWND focused = GetFocus();
  ASSERT_TRUE(focused != nullptr && IsChild(qr.Handle(), focused));
  PostMessageW(focused, WM_KEYDOWN, VK_ESCAPE, 1);
  PostMessageW(focused, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0000001u));
  Pump();
  EXPECT_EQ(qr.Handle(), nullptr);
  EXPECT_TRUE(IsWindow(window_->Handle()));
}

// The history window: opened from the output box's menu over a small history written here.
class Win32HistoryTest : public Win32LinkActionsTest {
 protected:
  static constexpr char kCommaAddress[] = "https://example.com/a,b?x=1";
  static constexpr char kCjkAddress[] = "http://例子.example/路径";
  static constexpr char kNoLinkAddress[] = "https://Example.org/NoLinks";
  static constexpr char kCommaLink[] = "https://is.gd/Comma1";
  static constexpr char kDagdLink[] = "https://da.gd/Cjk3";

  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("brevimo-history-test-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    Win32LinkActionsTest::TearDown();
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path File() const { return folder_ / "history.jsonl"; }

  // Three entries, oldest first: one link on an address holding a comma; three links (one with
  // "&", one in Chinese, checked or not) on a Chinese address; none on the newest.
  void WriteHistory() {
    const std::string amp = WideToUtf8(kLinkAmp);
    const std::string cjk = WideToUtf8(kLinkCjk);
    const auto link = [](int service, const std::string& name, const std::string& link,
                         const char* verified) {
      return R"({"service": )" + std::to_string(service) + R"(, "link": )" + JsonText(link) +
             R"(, "name": ")" + name + "\"" + verified + "}";
    };
    const std::string lines[] = {
        HistoryLine(R"({"address": )" + JsonText(kCommaAddress) + R"(, "links": [)" +
                        link(1, "isgd", kCommaLink, R"(, "verified": true)") +
                        R"(], "failures": []})",
                    "2026-12-18T10:00:00Z", "window"),
        HistoryLine(R"({"address": )" + JsonText(kCjkAddress) + R"(, "links": [)" +
                        link(1, "isgd", amp, R"(, "verified": true)") + ", " +
                        link(2, "vgd", cjk, R"(, "verified": false, "check": "preview page")") +
                        ", " + link(3, "dagd", kDagdLink, "") + R"(], "failures": []})",
                    "2026-12-18T11:00:00Z", "cli"),
        HistoryLine(R"({"address": )" + JsonText(kNoLinkAddress) +
                        R"(, "links": [], "failures": [{"service": 1, "reason": "timed out"}]})",
                    "2026-12-18T12:00:00Z", "window"),
    };
    for (const std::string& line : lines) ASSERT_TRUE(HistoryFile(File()).Append(line, 1000));
  }

  // The main window with the menus tracked here, its history the file above; the history
  // window's questions answered by `answerYes_` and `csvFile_`.
  void OpenWithHistory() {
    OpenWithLinks(BoxText());
    window_->Presenter().SetHistoryPath(File());
    window_->History().SetAskYesNo([this](const std::wstring& question) {
      questions_.push_back(question);
      return answerYes_;
    });
    window_->History().SetAskCsvFile(
        [this](HWND owner, const std::wstring& name) -> std::optional<std::filesystem::path> {
          EXPECT_EQ(owner, window_->History().Handle());
          suggestedCsv_.push_back(name);
          return csvFile_;
        });
  }

  // "历史记录…" chosen in the output box's menu.
  void OpenHistoryFromMenu() {
    MenuAt(OnDisplayLine(0), kHistoryCommand);
    ASSERT_NE(window_->History().Handle(), nullptr);
  }

  HWND HistoryItem(int id) const { return window_->History().Item(id); }
  HWND List() const { return HistoryItem(kHistoryListId); }
  int RowCount() const { return static_cast<int>(SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0)); }

  // A cell's text as the list itself gives it.
  std::string Cell(int row, window::HistoryColumn column) const {
    wchar_t text[512] = {};
    LVITEMW item{};
    item.iSubItem = static_cast<int>(column);
    item.pszText = text;
    item.cchTextMax = 512;
    SendMessageW(List(), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return WideToUtf8(text);
  }
  std::vector<std::string> Row(int row) const {
    std::vector<std::string> cells;
    for (int column = 0; column < window::kHistoryColumnCount; ++column)
      cells.push_back(Cell(row, static_cast<window::HistoryColumn>(column)));
    return cells;
  }

  std::wstring CountLine() const { return Text(HistoryItem(kHistoryCountId)); }

  // Text typed into the search box, one character at a time, after emptying it.
  void Search(const std::wstring& text) {
    const HWND box = HistoryItem(kHistorySearchId);
    SetWindowTextW(box, L"");
    SetFocus(box);
    for (const wchar_t c : text) PostMessageW(box, WM_CHAR, c, 1);
    Pump();
  }

  // A point in the middle of `row`'s link cell (the list's client coordinates).
  POINT InRow(int row) const {
    RECT rect{};
    rect.top = static_cast<int>(window::HistoryColumn::kLink);
    rect.left = LVIR_BOUNDS;
    SendMessageW(List(), LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&rect));
    return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  }

  void RowMenu(int row, UINT command) {
    choose_ = command;
    POINT at = InRow(row);
    ClientToScreen(List(), &at);
    SendMessageW(List(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(List()), MAKELPARAM(at.x, at.y));
    Pump();
  }

  void Click(int id) {
    SendMessageW(window_->History().Handle(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(HistoryItem(id)));
    Pump();
  }

  std::filesystem::path folder_;
  bool answerYes_ = false;
  std::optional<std::filesystem::path> csvFile_;
  std::vector<std::wstring> questions_;
  std::vector<std::wstring> suggestedCsv_;
};

TEST_F(Win32HistoryTest, TheMenuItemOpensOneWindowListingTheEntriesNewestFirst) {
  WriteHistory();
  OpenWithHistory();
  OpenHistoryFromMenu();
  const HWND history = window_->History().Handle();
  EXPECT_EQ(GetWindow(history, GW_OWNER), window_->Handle());
  EXPECT_EQ(Text(history), Utf8ToWide(window::kHistoryTitle));
  EXPECT_NE(Style(history) & WS_THICKFRAME, 0) << "resizable";
  EXPECT_TRUE(IsWindowVisible(history));
  EXPECT_TRUE(IsWindowEnabled(window_->Handle())) << "not modal";
  EXPECT_EQ(GetFocus(), HistoryItem(kHistorySearchId));
  wchar_t cue[64] = {};
  SendMessageW(HistoryItem(kHistorySearchId), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 64);
  EXPECT_EQ(std::wstring(cue), Utf8ToWide(window::kHistorySearchCue));
  for (const auto& [id, caption] : {std::pair{kHistoryExportId, window::kExportCsvCaption},
                                    {kHistoryClearId, window::kClearHistoryCaption},
                                    {kHistoryCloseId, window::kCloseCaption}}) {
    EXPECT_EQ(Text(HistoryItem(id)), Utf8ToWide(caption));
  }

  // A virtual list of whole rows, one selected at a time, with the model's columns.
  EXPECT_NE(Style(List()) & LVS_OWNERDATA, 0);
  EXPECT_NE(Style(List()) & LVS_SINGLESEL, 0);
  EXPECT_NE(SendMessageW(List(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT, 0);
  for (int column = 0; column < window::kHistoryColumnCount; ++column) {
    wchar_t caption[32] = {};
    LVCOLUMNW item{};
    item.mask = LVCF_TEXT | LVCF_WIDTH;
    item.pszText = caption;
    item.cchTextMax = 32;
    ASSERT_TRUE(SendMessageW(List(), LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(std::wstring(caption), Utf8ToWide(window::kHistoryColumnCaptions[column]));
    EXPECT_GT(item.cx, 40) << column;
  }
  // The time column holds a whole time.
  EXPECT_GE(SendMessageW(List(), LVM_GETCOLUMNWIDTH, 0, 0),
            SendMessageW(List(), LVM_GETSTRINGWIDTHW, 0,
                         reinterpret_cast<LPARAM>(L"2026-12-18 19:02:03")));

  using Cells = std::vector<std::string>;
  const std::string verified(window::kVerifiedText);
  const std::string notVerified(window::kNotVerifiedText);
  ASSERT_EQ(RowCount(), 5);
  EXPECT_EQ(Row(0),
            (Cells{window::LocalTimeText("2026-12-18T12:00:00Z"), kNoLinkAddress, "", "", ""}));
  EXPECT_EQ(Row(1), (Cells{window::LocalTimeText("2026-12-18T11:00:00Z"), kCjkAddress, "isgd",
                           WideToUtf8(kLinkAmp), verified}));
  EXPECT_EQ(Row(2), (Cells{"", "", "vgd", WideToUtf8(kLinkCjk), notVerified}));
  EXPECT_EQ(Row(3), (Cells{"", "", "dagd", kDagdLink, ""}));
  EXPECT_EQ(Row(4), (Cells{window::LocalTimeText("2026-12-18T10:00:00Z"), kCommaAddress, "isgd",
                           kCommaLink, verified}));
  EXPECT_EQ(CountLine(), Utf8ToWide(window::HistoryCountText(3, 3, false)));

  // Chosen again: the same window, brought up and read again.
  SetForegroundWindow(window_->Handle());
  Pump();
  ASSERT_TRUE(HistoryFile(File()).Clear());
  OpenHistoryFromMenu();
  EXPECT_EQ(window_->History().Handle(), history);
  EXPECT_EQ(GetForegroundWindow(), history);
  EXPECT_EQ(RowCount(), 0);

  // Esc closes it, and only it; it opens again, and closes with the main window.
  const HWND focused = GetFocus();
  ASSERT_TRUE(focused != nullptr && IsChild(history, focused));
  PostMessageW(focused, WM_KEYDOWN, VK_ESCAPE, 1);
  PostMessageW(focused, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0000001u));
  Pump();
  EXPECT_EQ(window_->History().Handle(), nullptr);
  EXPECT_TRUE(IsWindow(window_->Handle()));
  OpenHistoryFromMenu();
  DestroyWindow(window_->Handle());
  Pump();
  EXPECT_EQ(window_->History().Handle(), nullptr);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(Win32HistoryTest, TypingInTheSearchBoxFiltersAndTheCountLineFollows) {
  WriteHistory();
  OpenWithHistory();
  OpenHistoryFromMenu();
  struct Case {
    std::wstring typed;
    int rows;
    std::size_t entries;
    std::string firstAddress;
  };
  const Case cases[] = {
      {L"EXAMPLE.ORG", 1, 1, kNoLinkAddress},  // ASCII letters in either case
      {L"中文", 3, 1, kCjkAddress},            // in a link only
      {L"is.gd/comma", 1, 1, kCommaAddress},
      {L"example", 5, 3, kNoLinkAddress},
      {L"nowhere", 0, 0, ""},
      {L"", 5, 3, kNoLinkAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.typed));
    Search(c.typed);
    EXPECT_EQ(window_->History().Presenter().List().FilterText(), WideToUtf8(c.typed));
    ASSERT_EQ(RowCount(), c.rows);
    if (c.rows > 0) {
      EXPECT_EQ(Cell(0, window::HistoryColumn::kAddress), c.firstAddress);
    }
    EXPECT_EQ(CountLine(), Utf8ToWide(window::HistoryCountText(c.entries, 3, !c.typed.empty())));
  }
}

TEST_F(Win32HistoryTest, ARowsLinkIsCopiedOpenedAndShownAsAQrCode) {
  WriteHistory();
  OpenWithHistory();
  OpenHistoryFromMenu();
  menus_.clear();
  using window::LinkAction;

  // A double-click copies the row's link; on a row without one, nothing.
  for (const auto& [row, copied] : {std::pair{1, std::wstring(kLinkAmp)}, {0, L"before"}}) {
    SetClipboardText(L"before");
    const POINT at = InRow(row);
    PostMessageW(List(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    PostMessageW(List(), WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    PostMessageW(List(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    PostMessageW(List(), WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    Pump();
    EXPECT_EQ(ClipboardText(), copied) << row;
  }

  // The menu: the three items that act on one link, grayed on a row without one.
  const auto expected = [](bool enabled) {
    std::vector<MenuItem> items;
    for (const window::LinkMenuItem& item : window::LinkMenuItems()) {
      if (item.needsLink)
        items.push_back({Utf8ToWide(item.caption), LinkMenuCommand(item.action), enabled});
    }
    return items;
  };
  RowMenu(2, LinkMenuCommand(LinkAction::kCopyLink));
  EXPECT_EQ(ClipboardText(), kLinkCjk);
  EXPECT_EQ(SendMessageW(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
  RowMenu(0, LinkMenuCommand(LinkAction::kOpenLink));
  EXPECT_TRUE(opened_.empty());
  RowMenu(4, LinkMenuCommand(LinkAction::kOpenLink));
  EXPECT_EQ(opened_, std::vector<std::wstring>{Utf8ToWide(kCommaLink)});
  ASSERT_EQ(menus_.size(), 3u);
  EXPECT_EQ(menus_[0], expected(true));
  EXPECT_EQ(menus_[1], expected(false));

  // From the keyboard (the message the menu key and Shift+F10 make, then the menu key itself):
  // the selected row.
  ListView_SetItemState(List(), 3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  SetFocus(List());
  SetClipboardText(L"before");
  choose_ = LinkMenuCommand(LinkAction::kCopyLink);
  SendMessageW(List(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(List()), -1);
  Pump();
  EXPECT_EQ(ClipboardText(), Utf8ToWide(kDagdLink));
  ListView_SetItemState(List(), 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  PostMessageW(List(), WM_KEYDOWN, VK_APPS, 1);
  PostMessageW(List(), WM_KEYUP, VK_APPS, static_cast<LPARAM>(0xC0000001u));
  Pump();
  EXPECT_EQ(ClipboardText(), kLinkAmp);
  EXPECT_EQ(menus_.size(), 5u);

  // The QR code: the main window's QR window, on that row's link.
  RowMenu(2, LinkMenuCommand(LinkAction::kShowQr));
  const HWND qr = window_->Qr().Handle();
  ASSERT_NE(qr, nullptr);
  EXPECT_EQ(GetWindow(qr, GW_OWNER), window_->Handle());
  EXPECT_EQ(Text(GetDlgItem(qr, kQrLinkBoxId)), kLinkCjk);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(Win32HistoryTest, ExportWritesTheEntriesShownAsCsv) {
  WriteHistory();
  OpenWithHistory();
  OpenHistoryFromMenu();
  const auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
  };
  csvFile_ = folder_ / L"导出 test.csv";
  Click(kHistoryExportId);
  const std::string all = read(*csvFile_);
  ASSERT_EQ(all.rfind(HistoryCsvHead(), 0), 0u) << all;
  EXPECT_EQ(all.rfind("\xEF\xBB\xBF", 0), 0u);
  // One row a link, newest first; the address with a comma quoted.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5);
  EXPECT_NE(all.find(",\"https://example.com/a,b?x=1\",isgd,https://is.gd/Comma1,yes\r\n"),
            std::string::npos)
      << all;
  EXPECT_LT(all.find(WideToUtf8(kLinkCjk)), all.find(kCommaLink));

  // With a search, only the entries it shows; cancelled, nothing written.
  Search(L"例子");
  Click(kHistoryExportId);
  const std::string found = read(*csvFile_);
  EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 4);
  EXPECT_EQ(found.find(kCommaLink), std::string::npos);
  EXPECT_NE(found.find(WideToUtf8(kLinkCjk)), std::string::npos);
  csvFile_ = std::nullopt;
  Click(kHistoryExportId);
  EXPECT_EQ(suggestedCsv_, std::vector<std::wstring>(3, Utf8ToWide(window::kCsvFileName)));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(Win32HistoryTest, ClearAsksFirstAndYesEmptiesTheListAndTheFile) {
  WriteHistory();
  OpenWithHistory();
  OpenHistoryFromMenu();
  const auto size = std::filesystem::file_size(File());
  answerYes_ = false;
  Click(kHistoryClearId);
  EXPECT_EQ(questions_, std::vector<std::wstring>{Utf8ToWide(window::kClearHistoryQuestion)});
  EXPECT_EQ(RowCount(), 5);
  EXPECT_EQ(std::filesystem::file_size(File()), size);
  answerYes_ = true;
  Click(kHistoryClearId);
  EXPECT_EQ(RowCount(), 0);
  EXPECT_EQ(CountLine(), Utf8ToWide(window::HistoryCountText(0, 0, false)));
  EXPECT_EQ(std::filesystem::file_size(File()), 0u);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(Win32HistoryTest, ARunShowsInTheOpenHistoryWindow) {
  const auto demo = DemoServices::StartOnFreePorts();
  ASSERT_NE(demo, nullptr);
  Open(demo->PointSettings());
  window_->Presenter().SetHistoryPath(File());
  window_->Presenter().OnHistoryClicked();
  ASSERT_NE(window_->History().Handle(), nullptr);
  EXPECT_EQ(RowCount(), 0);
  SetWindowTextW(Handle(Control::InputBox), L"example.com/history");
  window_->Presenter().OnGenerateClicked();
  const int links = static_cast<int>(Lines(Text(Handle(Control::OutputBox))).size());
  ASSERT_GT(links, 0);
  EXPECT_EQ(RowCount(), links);
  EXPECT_NE(Cell(0, window::HistoryColumn::kAddress).find("example.com/history"),
            std::string::npos);
  EXPECT_EQ(Cell(0, window::HistoryColumn::kLink),
            WideToUtf8(Lines(Text(Handle(Control::OutputBox)))[0]));
  EXPECT_EQ(CountLine(), Utf8ToWide(window::HistoryCountText(1, 1, false)));
  EXPECT_TRUE(messages_.empty());
}

}  // namespace
}  // namespace brevimo::winui
