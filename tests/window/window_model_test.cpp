#include "window/window_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "window/run_tracker.h"

namespace brevimo::window {
namespace {

std::function<bool(Control)> AllBut(std::set<Control> missing) {
  return [missing](Control control) { return !missing.contains(control); };
}

TEST(WindowModel, EveryControlSitsInsideTheTabControlOnExactlyOnePage) {
  const Rect tabs = Spec(Control::Tabs).geometry;
  int listed = 0;
  for (int page = 0; page < kPageCount; ++page) {
    for (Control control : PageControls(page)) {
      const ControlSpec& spec = Spec(control);
      EXPECT_EQ(spec.page, page) << spec.name;
      EXPECT_LE(spec.geometry.left + spec.geometry.width, tabs.width) << spec.name;
      EXPECT_LE(spec.geometry.top + spec.geometry.height, tabs.height) << spec.name;
      ++listed;
    }
  }
  EXPECT_EQ(listed, kControlCount - 1);
  EXPECT_EQ(Spec(Control::OutputBox).geometry, (Rect{0, 136, 376, 368}));
}

// The window as its users know it: every control's name, kind, page, place and caption, and the
// captions and size of the window and its pages. The windows' own tests compare against the table.
TEST(WindowModel, TheTableHoldsTheWindowsLayoutAndCaptions) {
  const ControlSpec expected[] = {
      {Control::Tabs, "选择夹1", ControlKind::TabControl, -1, {0, 0, 376, 512}, ""},
      {Control::AddressLabel,
       "标签1",
       ControlKind::Label,
       0,
       {8, 32, 128, 24},
       "原网址（不带http://）"},
      {Control::InputBox, "编辑框1", ControlKind::LineEdit, 0, {136, 32, 232, 24}, ""},
      {Control::Generate, "按钮1", ControlKind::PushButton, 0, {104, 64, 136, 24}, "生成短网址"},
      {Control::Support,
       "按钮2",
       ControlKind::PushButton,
       0,
       {72, 104, 216, 24},
       "小手一点支持作者"},
      {Control::OutputBox, "编辑框2", ControlKind::MultiLineEdit, 0, {0, 136, 376, 368}, ""},
      {Control::AboutLabel, "标签2", ControlKind::Label, 1, {8, 24, 360, 160}, ""},
  };
  ASSERT_EQ(Controls().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const ControlSpec& spec = Controls()[i];
    SCOPED_TRACE(std::string(expected[i].name));
    EXPECT_EQ(spec.control, expected[i].control);
    EXPECT_EQ(&Spec(spec.control), &spec);
    EXPECT_EQ(spec.name, expected[i].name);
    EXPECT_EQ(spec.kind, expected[i].kind);
    EXPECT_EQ(spec.page, expected[i].page);
    EXPECT_EQ(spec.geometry, expected[i].geometry);
    EXPECT_EQ(spec.text, expected[i].text);
  }
  EXPECT_EQ(kCaption, "Brevimo by Tarsen");
  EXPECT_EQ(kClientWidth, 376);
  EXPECT_EQ(kClientHeight, 512);
  ASSERT_EQ(kPageCount, 2);
  EXPECT_EQ(PageCaption(0), "主界面");
  EXPECT_EQ(PageCaption(1), "关于");
}

// A page switch puts the focus where Tab from the tab control would: never on the support
// button while a control before it in the focus order is there to take it.
TEST(WindowModel, PageSwitchFocusesTheFirstAvailableControlOfTheOrderOnThatPage) {
  const auto all = AllBut({});
  EXPECT_EQ(FirstFocusOnPage(0, all), Control::InputBox);
  EXPECT_EQ(FirstFocusOnPage(0, AllBut({Control::InputBox, Control::Generate})),
            Control::OutputBox);
  EXPECT_EQ(FirstFocusOnPage(0, AllBut({Control::InputBox, Control::Generate, Control::OutputBox})),
            Control::Support);
  EXPECT_EQ(FirstFocusOnPage(1, all), std::nullopt);
  EXPECT_EQ(NextPage(0, true), 1);
  EXPECT_EQ(NextPage(1, true), 0);
  EXPECT_EQ(NextPage(0, false), 1);
  EXPECT_EQ(NextPage(1, false), 0);
}

TEST(WindowModel, TabAndShiftTabWrapAroundTheAvailableControls) {
  struct Case {
    std::optional<Control> from;
    bool forward;
    std::set<Control> missing;
    std::optional<Control> to;
  };
  const Case cases[] = {
      {Control::InputBox, true, {}, Control::Generate},
      {Control::Generate, true, {}, Control::OutputBox},
      {Control::OutputBox, true, {}, Control::Support},
      {Control::Support, true, {}, Control::InputBox},
      {Control::InputBox, false, {}, Control::Support},
      {Control::Generate, false, {}, Control::InputBox},
      {Control::Tabs, true, {}, Control::InputBox},
      {Control::Tabs, false, {}, Control::Support},
      {std::nullopt, true, {Control::InputBox}, Control::Generate},
      {Control::Support, true, {Control::InputBox, Control::Generate}, Control::OutputBox},
      {Control::OutputBox, false, {Control::Generate}, Control::InputBox},
      {Control::InputBox,
       true,
       {Control::Generate, Control::OutputBox, Control::Support},
       Control::InputBox},
      {Control::Tabs,
       true,
       {Control::InputBox, Control::Generate, Control::OutputBox, Control::Support},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextFocus(c.from, c.forward, AllBut(c.missing)), c.to)
        << "from " << (c.from ? Spec(*c.from).name : "none") << (c.forward ? " forward" : " back");
  }
}

TEST(WindowModel, CentredPositionStaysOnTheWorkArea) {
  EXPECT_EQ(CentredPosition({0, 0, 1920, 1080}), (Point{770, 272}));
  EXPECT_EQ(CentredPosition({1920, 40, 800, 600}), (Point{2130, 72}));
  EXPECT_EQ(CentredPosition({0, 0, 300, 400}), (Point{0, 0}));
}

TEST(WindowModel, AboutTextAndSupportLinkCarryTheSettings) {
  const std::string text = AboutText("me@x.test", "\r\n");
  EXPECT_EQ(text.substr(0, 37), std::string(31, ' ') + "说明");
  EXPECT_NE(text.find("\r\nme@x.test。\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "。");  // no line break after the last line
  EXPECT_EQ(AboutLines("").size(), 8u);

  Settings settings;
  settings.portalHost = "portal.test:8080";
  settings.referralCode = "abc";
  EXPECT_EQ(SupportLink(settings), "http://portal.test:8080/?src=lm&ls=abc");
}

TEST(WindowModel, NoLinkTextCountsReasonsInOrderOfFirstAppearance) {
  std::vector<ServiceReport> reports(5);
  reports[0].failure = FailureKind::kTimedOut;
  reports[1].failure = FailureKind::kRateLimited;
  reports[1].detail.retryAfter = "30";  // the detail never splits a kind
  reports[2].failure = FailureKind::kTimedOut;
  reports[2].detail.message = "connection stalled";
  reports[3].outcome = ServiceOutcome::LineAppended;
  reports[4].failure = FailureKind::kPatternTooCostly;
  EXPECT_EQ(NoLinkText(reports),
            "没有得到短网址。\n超时：2 个\n请求过于频繁：1 个\n查找短网址过于费时：1 个");
  EXPECT_EQ(NoLinkText({}, "\r\n"), "没有得到短网址。");
}

ServiceReport Failed(int service, FailureKind failure,
                     ServiceOutcome outcome = ServiceOutcome::RequestFailed,
                     std::string message = {}) {
  ServiceReport report;
  report.service = service;
  report.outcome = outcome;
  report.failure = failure;
  report.detail.message = std::move(message);
  return report;
}

// When no service could be reached at all, the message ends with the likely cause.
TEST(WindowModel, NoLinkTextNamesTheLikelyCauseWhenNoServiceWasReached) {
  Catalogue catalogue(3);
  const auto hosts = [&](std::vector<std::string> names) {
    for (std::size_t i = 0; i < names.size(); ++i) catalogue[i].host = names[i];
    return catalogue;
  };
  const std::vector<ServiceReport> refused = {Failed(1, FailureKind::kConnectRefused),
                                              Failed(2, FailureKind::kConnectRefused),
                                              Failed(3, FailureKind::kConnectRefused)};
  const std::string refusedLines = "没有得到短网址。\n连接被拒绝：3 个\n";
  EXPECT_EQ(NoLinkText(refused, "\n", hosts({"127.0.0.1:18081", "localhost:1", "[::1]:2"})),
            refusedLines + std::string(kStartDemoServices));
  EXPECT_EQ(NoLinkText(refused, "\n", hosts({"127.0.0.1:18081", "is.gd", "[::1]:2"})),
            refusedLines + std::string(kCheckNetwork));
  EXPECT_EQ(NoLinkText(refused), "没有得到短网址。\n连接被拒绝：3 个");  // no catalogue: no guess
  const std::vector<ServiceReport> notFound = {Failed(1, FailureKind::kHostNotFound),
                                               Failed(2, FailureKind::kHostNotFound)};
  EXPECT_EQ(NoLinkText(notFound, "\r\n", hosts({"is.gd", "v.gd", ""})),
            "没有得到短网址。\r\n找不到主机：2 个\r\n" + std::string(kCheckNetwork));
  // Mixed reasons, or a service that answered, give no guess.
  const std::vector<ServiceReport> mixed = {Failed(1, FailureKind::kConnectRefused),
                                            Failed(2, FailureKind::kTimedOut)};
  EXPECT_EQ(NoLinkText(mixed, "\n", hosts({"is.gd", "v.gd", ""})),
            "没有得到短网址。\n连接被拒绝：1 个\n超时：1 个");
}

// Every kind a run gives is named in Chinese in the message, whatever detail it carries.
TEST(WindowModel, NoLinkTextNamesTheKindsOfARealRun) {
  const std::vector<ServiceReport> reports = {
      Failed(1, FailureKind::kTimedOut),
      Failed(2, FailureKind::kConnectRefused),
      Failed(3, FailureKind::kTimedOut, ServiceOutcome::RequestFailed, "connection stalled"),
      Failed(4, FailureKind::kNoMatch, ServiceOutcome::NoMatch),
      Failed(5, FailureKind::kSeveralMatches, ServiceOutcome::SeveralMatches),
      Failed(6, FailureKind::kNotALink, ServiceOutcome::NotALink),
      Failed(7, FailureKind::kEmptyAnswer),
      Failed(8, FailureKind::kErrorStatus),
      Failed(9, FailureKind::kHostNotFound),
      Failed(10, FailureKind::kPatternTooCostly, ServiceOutcome::NoMatch),
      Failed(11, FailureKind::kNoMatch, ServiceOutcome::NoMatch),
      Failed(12, FailureKind::kRequestFailed),  // a failed request without a reason
      Failed(13, FailureKind::kAddressRefused, ServiceOutcome::RequestFailed,
             "address too long (over 8 KiB as the encoded path and query)"),
  };
  EXPECT_EQ(NoLinkText(reports),
            "没有得到短网址。\n"
            "超时：2 个\n"
            "连接被拒绝：1 个\n"
            "答复中没有短网址：2 个\n"
            "答复中有多个短网址：1 个\n"
            "答复不是网址：1 个\n"
            "答复为空：1 个\n"
            "错误状态：1 个\n"
            "找不到主机：1 个\n"
            "查找短网址过于费时：1 个\n"
            "请求失败：1 个\n"
            "网址被拒绝：1 个");
}

TEST(WindowModel, EveryFailureKindHasAChineseNameOfItsOwn) {
  std::set<std::string_view> seen;
  for (FailureKind kind : kFailureKinds) {
    const std::string_view caption = FailureCaption(kind);
    SCOPED_TRACE(std::string(FailureName(kind)));
    EXPECT_FALSE(caption.empty());
    EXPECT_TRUE(std::none_of(caption.begin(), caption.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }));
    EXPECT_TRUE(seen.insert(caption).second) << caption;
  }
  EXPECT_EQ(FailureCaption(FailureKind::kNone), "");
}

TEST(RunTracker, ANewerRunOrTheClosingStopsOlderRuns) {
  RunTracker tracker;
  const auto first = tracker.Begin();
  EXPECT_FALSE(tracker.StopRequested(first));
  const auto second = tracker.Begin();
  EXPECT_TRUE(tracker.StopRequested(first));
  EXPECT_TRUE(tracker.Busy());
  EXPECT_TRUE(tracker.End(second, 0));  // the newest run without a line reports it
  EXPECT_FALSE(tracker.End(first, 0));  // a superseded one never does
  EXPECT_FALSE(tracker.Busy());

  const auto third = tracker.Begin();
  tracker.Close();
  EXPECT_TRUE(tracker.StopRequested(third));
  EXPECT_FALSE(tracker.Busy());
  EXPECT_FALSE(tracker.End(third, 0));
  EXPECT_EQ(tracker.RunsInProgress(), 0);
}

}  // namespace
}  // namespace brevimo::window
