#include "window/window_model.h"

#include <algorithm>
#include <utility>

#include "net/http_request.h"
#include "shortening/rate_limit.h"

namespace brevimo::window {
namespace {

constexpr ControlSpec kControls[] = {
    {Control::Tabs,
     "选择夹1",
     ControlKind::TabControl,
     -1,
     {0, 0, kClientWidth, kClientHeight},
     ""},
    {Control::AddressLabel, "标签1", ControlKind::Label, 0, {8, 32, 128, 24}, kAddressLabel},
    {Control::InputBox, "编辑框1", ControlKind::LineEdit, 0, {136, 32, 232, 24}, ""},
    {Control::Generate, "按钮1", ControlKind::PushButton, 0, {104, 64, 136, 24}, kGenerateCaption},
    {Control::Support, "按钮2", ControlKind::PushButton, 0, {72, 104, 216, 24}, kSupportCaption},
    {Control::OutputBox, "编辑框2", ControlKind::MultiLineEdit, 0, {0, 136, 376, 368}, ""},
    {Control::AboutLabel, "标签2", ControlKind::Label, 1, {8, 24, 360, 160}, ""},
};
static_assert(std::size(kControls) == kControlCount);

constexpr Control kMainPageControls[] = {Control::Support, Control::OutputBox, Control::Generate,
                                         Control::AddressLabel, Control::InputBox};
constexpr Control kAboutPageControls[] = {Control::AboutLabel};
constexpr Control kFocusOrder[] = {Control::InputBox, Control::Generate, Control::OutputBox,
                                   Control::Support};

// Short Chinese names of the reasons a service gives no line, by the run's English text.
constexpr std::pair<std::string_view, std::string_view> kReasonNames[] = {
    {"timed out", "超时"},
    {"connect refused", "连接被拒绝"},
    {"host not found", "找不到主机"},
    {"address refused", "网址被拒绝"},
    {"TLS refused", "安全连接失败"},
    {"too many redirects", "重定向次数过多"},
    {"redirect refused", "重定向被拒绝"},
    {"over a size cap", "答复过大"},
    {"read failed", "读取失败"},
    {"cancelled", "已取消"},
    {"empty answer", "答复为空"},
    {"no match", "答复中没有短网址"},
    {"several matches", "答复中有多个短网址"},
    {"not a link", "答复不是网址"},
    {"rate limited", "请求过于频繁"},
    {"error status", "错误状态"},
    {"request failed", "请求失败"},
};

// The English reason of a report: the request's error by its code (its message may carry
// details), else the run's reason, else the outcome's own name.
std::string EnglishReason(const ServiceReport& report) {
  if (report.error != HttpErrorCode::kNone) return DefaultMessage(report.error);
  if (!report.reason.empty()) return std::string(ReasonKind(report.reason));
  switch (report.outcome) {
    case ServiceOutcome::NoMatch:
      return "no match";
    case ServiceOutcome::SeveralMatches:
      return "several matches";
    case ServiceOutcome::NotALink:
      return "not a link";
    case ServiceOutcome::RequestFailed:
    case ServiceOutcome::LineAppended:
      break;
  }
  return "request failed";
}

std::string Join(std::span<const std::string> lines, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += separator;
    joined += lines[i];
  }
  return joined;
}

}  // namespace

std::span<const ControlSpec> Controls() { return kControls; }

const ControlSpec& Spec(Control control) { return kControls[static_cast<int>(control)]; }

std::span<const Control> PageControls(int page) {
  if (page == 0) return kMainPageControls;
  if (page == 1) return kAboutPageControls;
  return {};
}

std::string_view PageCaption(int page) { return page == 0 ? kMainPage : kAboutPage; }

bool TakesFocus(Control control) {
  const ControlKind kind = Spec(control).kind;
  return kind == ControlKind::LineEdit || kind == ControlKind::PushButton ||
         kind == ControlKind::MultiLineEdit;
}

std::optional<Control> FirstFocusOnPage(int page, const std::function<bool(Control)>& available) {
  for (Control control : PageControls(page)) {
    if (TakesFocus(control) && available(control)) return control;
  }
  return std::nullopt;
}

std::span<const Control> FocusOrder() { return kFocusOrder; }

std::optional<Control> NextFocus(std::optional<Control> current, bool forward,
                                 const std::function<bool(Control)>& available) {
  const int count = static_cast<int>(std::size(kFocusOrder));
  const auto* found = std::find(std::begin(kFocusOrder), std::end(kFocusOrder), current);
  // From outside the order, step from just before the first (after the last) position.
  const int position = found != std::end(kFocusOrder) ? static_cast<int>(found - kFocusOrder)
                       : forward                      ? -1
                                                      : count;
  for (int step = 1; step <= count; ++step) {
    const int index = ((position + (forward ? step : -step)) % count + count) % count;
    if (available(kFocusOrder[index])) return kFocusOrder[index];
  }
  return std::nullopt;
}

Point CentredPosition(const Rect& workArea, int frameWidth, int frameHeight) {
  // Centred, then the far edge pulled inside, then the near edge, which wins when the frame is
  // larger than the work area.
  const auto place = [](int start, int length, int size) {
    const int centred = start + (length - size) / 2;
    return std::max(std::min(centred, start + length - size), start);
  };
  return {place(workArea.left, workArea.width, frameWidth),
          place(workArea.top, workArea.height, frameHeight)};
}

std::array<std::string, 8> AboutLines(std::string_view contactAddress) {
  const std::string indent(5, ' ');
  return {
      std::string(31, ' ') + "说明",
      indent + "批量生成短网址的一个小工具，如发现更多缩短网址需要添加，发邮件至",
      "",
      std::string(contactAddress) + "。",
      indent,
      indent + "本工具由于需要向各大短网址缩短平台发送数据请求，杀软360",
      "",
      "等多管闲事的容易报毒，添加信任即可。",
  };
}

std::string AboutText(std::string_view contactAddress, std::string_view separator) {
  return Join(AboutLines(contactAddress), separator);
}

std::string SupportLink(const Settings& settings) {
  return "http://" + settings.portalHost + "/?src=lm&ls=" + settings.referralCode;
}

std::string ReasonText(const ServiceReport& report) {
  const std::string english = EnglishReason(report);
  for (const auto& [key, name] : kReasonNames) {
    if (english == key) return std::string(name);
  }
  return english;
}

std::string NoLinkText(const std::vector<ServiceReport>& reports, std::string_view separator) {
  std::vector<std::pair<std::string, int>> counted;
  for (const ServiceReport& report : reports) {
    if (report.outcome == ServiceOutcome::LineAppended) continue;
    std::string reason = ReasonText(report);
    auto found = std::find_if(counted.begin(), counted.end(),
                              [&](const auto& entry) { return entry.first == reason; });
    if (found == counted.end()) {
      counted.emplace_back(std::move(reason), 1);
    } else {
      ++found->second;
    }
  }
  std::vector<std::string> lines = {std::string(kNoLink)};
  for (const auto& [reason, count] : counted) {
    lines.push_back(reason + "：" + std::to_string(count) + " 个");
  }
  return Join(lines, separator);
}

RunOptions ClickRunOptions(const Settings& settings, Waiter& waiter, const HttpLimits& limits,
                           const RunTracker& runs, RunTracker::Ticket ticket,
                           RunObserver& observer) {
  RunOptions options;
  options.waiter = &waiter;
  options.limits = limits;
  options.extraCaPem = settings.tlsCaPem;
  options.stopRequested = [&runs, ticket] { return runs.StopRequested(ticket); };
  options.observer = &observer;
  return options;
}

}  // namespace brevimo::window
