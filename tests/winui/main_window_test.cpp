#include "winui/main_window.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <uxtheme.h>

#include <chrono>
#include <memory>
#include <vector>

#include "demo/demo_services.h"
#include "text/codepage.h"
#include "winui/dpi.h"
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

  // A key pressed and released on the focused control, Shift held when asked.
  void Press(WORD key, bool shift = false) {
    BYTE state[256];
    GetKeyboardState(state);
    state[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(state);
    const HWND target = GetFocus();
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    Pump();
    state[VK_SHIFT] = 0;
    SetKeyboardState(state);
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
  EXPECT_EQ(GetFocus(), Handle(Control::Support));
  EXPECT_EQ(Text(Handle(Control::InputBox)), L"kept.example/a");
  Press(VK_TAB, true);  // from the tab control's own focus the order starts again
  EXPECT_EQ(GetFocus(), Handle(Control::OutputBox));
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

}  // namespace
}  // namespace brevimo::winui
