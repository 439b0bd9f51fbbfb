// The main window's rules, shared by every window that shows it (Qt on Linux, Win32 on Windows):
// the controls with their geometry and texts, the two pages' control lists, the focus order and
// its wrap-around, the centred start position, the about text, the support link and the message
// shown when a run gives no line. Texts are UTF-8; each view converts them to its own strings.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "shortening/shortening_run.h"
#include "window/run_tracker.h"

namespace brevimo::window {

inline constexpr int kClientWidth = 376;
inline constexpr int kClientHeight = 512;
inline constexpr int kOuterWidth = 380;
inline constexpr int kOuterHeight = 536;

inline constexpr std::string_view kCaption = "Brevimo by Tarsen";
inline constexpr std::string_view kMainPage = "主界面";
inline constexpr std::string_view kAboutPage = "关于";
inline constexpr std::string_view kAddressLabel = "原网址（不带http://）";
inline constexpr std::string_view kGenerateCaption = "生成短网址";
inline constexpr std::string_view kSupportCaption = "小手一点支持作者";
inline constexpr std::string_view kOkCaption = "确定";
inline constexpr std::string_view kNoLink = "没有得到短网址。";
// After the reasons of a run that reached no service: the likely cause.
inline constexpr std::string_view kCheckNetwork = "请检查网络连接。";
inline constexpr std::string_view kStartDemoServices =
    "本机的演示服务没有运行：请运行 brevimo --with-demo-services（Windows：开始菜单中的 "
    "“Brevimo（本地演示服务）”）。";
// A click with nothing in the input box (white space aside): nothing is sent, nothing changes.
inline constexpr std::string_view kEmptyAddress = "请输入网址。";
inline constexpr std::string_view kLeftOut = "以下短网址经检查后没有列出：";
inline constexpr std::string_view kNoBrowser =
    "没有可以打开网址的浏览器。请复制这个网址，在浏览器中打开：";
inline constexpr std::string_view kSettingsError = "设置文件有误，本次使用内置设置：";
// Demo mode: the caption says so, since its links stop working when the window closes.
inline constexpr std::string_view kDemoCaption = "Brevimo by Tarsen (演示)";
inline constexpr std::string_view kDemoServicesError = "演示服务无法启动：";

// The controls, by the names the window gives them.
enum class Control {
  Tabs,          // 选择夹1, the tab control filling the client area
  AddressLabel,  // 标签1
  InputBox,      // 编辑框1
  Generate,      // 按钮1
  Support,       // 按钮2
  OutputBox,     // 编辑框2
  AboutLabel,    // 标签2
};
inline constexpr int kControlCount = 7;

enum class ControlKind { TabControl, Label, LineEdit, PushButton, MultiLineEdit };

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct ControlSpec {
  Control control;
  std::string_view name;  // the control's name: 选择夹1, 标签1, ...
  ControlKind kind;
  int page;               // the page whose list holds it; -1 for the tab control itself
  Rect geometry;          // relative to the tab control (the tab control's own: to the client area)
  std::string_view text;  // the fixed caption; empty for the boxes and the about text
};

// Every control, tab control first.
std::span<const ControlSpec> Controls();
const ControlSpec& Spec(Control control);

// The page control lists: page 0 "主界面", page 1 "关于".
inline constexpr int kPageCount = 2;
std::span<const Control> PageControls(int page);
std::string_view PageCaption(int page);
// Edit boxes and buttons take the focus; labels and the tab control never do.
bool TakesFocus(Control control);
// Where the focus goes when `page` is selected, by a click on its tab or by the keyboard: where
// Tab from the tab control would put it, the first control of the focus order that is on `page`
// and `available` (visible and enabled). On page "主界面" that is the input box, never the
// support button by chance (a key meant for the box would land on the button); none on page
// "关于".
std::optional<Control> FirstFocusOnPage(int page, const std::function<bool(Control)>& available);
// The page Ctrl+Tab (`forward`; also Ctrl+PgDn) or Ctrl+Shift+Tab (Ctrl+PgUp) selects from
// `page`, wrapping around.
int NextPage(int page, bool forward);

// Tab order: 编辑框1, 按钮1, 编辑框2, 按钮2.
std::span<const Control> FocusOrder();
// Where Tab (`forward`) or Shift+Tab moves the focus from `current`: the next (previous)
// available control of the focus order, wrapping around; from a control outside the order (or
// none) the first (last) available one; none when no control of the order is available.
std::optional<Control> NextFocus(std::optional<Control> current, bool forward,
                                 const std::function<bool(Control)>& available);

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// Top-left corner of a frame of `frameWidth` x `frameHeight` centred on `workArea` (integer
// division), then moved inside the work area where it would stick out; a frame larger than the
// work area keeps its top-left corner (title bar) on it.
Point CentredPosition(const Rect& workArea, int frameWidth = kOuterWidth,
                      int frameHeight = kOuterHeight);

// The about text's eight lines, `contactAddress` in the fourth.
std::array<std::string, 8> AboutLines(std::string_view contactAddress);
// The eight lines joined by `separator` ("\n" for Qt, "\r\n" for Win32), none after the last.
std::string AboutText(std::string_view contactAddress, std::string_view separator = "\n");

// "http://" + portalHost + "/?src=lm&ls=" + referralCode.
std::string SupportLink(const Settings& settings);

// The Chinese name of a failure kind ("超时"); empty for kNone only.
std::string_view FailureCaption(FailureKind kind);
// "没有得到短网址。" and one line per failure kind with its count ("超时：3 个"), in order of first
// appearance, joined by `separator`. When no service could be reached at all, a last line names
// the likely cause: kCheckNetwork when every service's host was not found, or every one refused
// the connection and one of them is not on this machine; kStartDemoServices when every one
// refused it and all are on this machine (127.0.0.0/8, localhost, [::1]): the demo stand-ins
// are not running. `catalogue` is the run's (a report's service is its position in it); without
// it, connections refused give no such line.
// What the user is told once a run left links out (ServiceOutcome::LinkLeftOut): kLeftOut, then
// a line per such service, in catalogue order: "服务 NAME：" and its caption, with where the link
// leads (cut to a few hundred bytes) or the status it answered. Empty when none was left out.
std::string LeftOutText(const std::vector<ServiceReport>& reports,
                        std::string_view separator = "\n");

std::string NoLinkText(const std::vector<ServiceReport>& reports, std::string_view separator = "\n",
                       const Catalogue& catalogue = {});

// Keeps every service's report of one run, for the no-link message, and tells `finished` (when
// set) how many services have answered so far, for the run's progress.
class ReportCollector final : public RunObserver {
 public:
  void ServiceFinished(const ServiceReport& report) override {
    reports.push_back(report);
    if (finished) finished(static_cast<int>(reports.size()));
  }
  std::vector<ServiceReport> reports;
  std::function<void(int)> finished;
};

// The options of the run a click starts, in either window: the window's waiter and limits, the
// settings' extra CA certificates, the observer, and a stop as soon as a newer run (a click during
// one of this run's waits) begins or the window closes, so the box holds the newer run's lines
// only. `runs` outlives the run.
RunOptions ClickRunOptions(const Settings& settings, Waiter& waiter, const HttpLimits& limits,
                           const RunTracker& runs, RunTracker::Ticket ticket,
                           RunObserver& observer);

}  // namespace brevimo::window
