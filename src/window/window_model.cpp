/*
 * Holds the window's fixed layout, its page and focus rules and the texts it shows, without
 * calling any windowing function. The control table is the base: Spec indexes it by enum value,
 * and FirstFocusOnPage and TakesFocus look up page and kind through it. Which controls can be used
 * at the moment is left to the caller's predicate. After a run, NoLinkText and LeftOutText turn
 * the service reports into lines joined with the caller's separator. Nothing here keeps state that
 * changes between calls.
 */
#include "window/window_model.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "text/bytes.h"

namespace brevimo::window {
namespace {

// Rows must stand in the order of the Control enum, because Spec uses the enum value as the index.
// The page is -1 for the tab control, which belongs to no page. Rectangles are left, top, width,
// height: the first label starts at 8, is 128 wide and ends at 136, where the input box begins.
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
// Catches a missing or extra row, but not two rows that have changed places.
static_assert(std::size(kControls) == kControlCount);

constexpr Control kMainPageControls[] = {Control::Support, Control::OutputBox, Control::Generate,
                                         Control::AddressLabel, Control::InputBox};
constexpr Control kAboutPageControls[] = {Control::AboutLabel};
// Only controls of page 0 are listed, so FirstFocusOnPage finds nothing on page 1.
constexpr Control kFocusOrder[] = {Control::InputBox, Control::Generate, Control::OutputBox,
                                   Control::Support};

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
  for (Control control : kFocusOrder) {
    if (Spec(control).page == page && available(control)) return control;
  }
  return std::nullopt;
}

int NextPage(int page, bool forward) {
  // The remainder takes the sign of its left operand, so kPageCount is added before the second
  // remainder. With two pages, going back from 0 gives -1, then 1.
  return ((forward ? page + 1 : page - 1) % kPageCount + kPageCount) % kPageCount;
}

std::span<const Control> FocusOrder() { return kFocusOrder; }

std::optional<Control> NextFocus(std::optional<Control> current, bool forward,
                                 const std::function<bool(Control)>& available) {
  const int count = static_cast<int>(std::size(kFocusOrder));
  // An empty current equals no entry, so it counts as outside the order, like a control that is
  // not listed.
  const auto* found = std::find(std::begin(kFocusOrder), std::end(kFocusOrder), current);
  // From outside the order, step from just before the first (after the last) position.
  const int position = found != std::end(kFocusOrder) ? static_cast<int>(found - kFocusOrder)
                       : forward                      ? -1
                                                      : count;
  // The last step lands on the start again, so a current control that is the only available one is
  // returned. From outside the order, forward begins at index 0 (-1 + 1) and backward at index 3
  // (4 - 1).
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
    // In a work area from 0 to 1920, a frame of 800 goes to 560. A frame of 2000 gives -40, then
    // -80 from the far edge, and finally 0.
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
  // The temporary array lives until the end of this statement, so the span that Join reads stays
  // valid.
  return Join(AboutLines(contactAddress), separator);
}

std::string SupportLink(const Settings& settings) {
  return "http://" + settings.portalHost + "/?src=lm&ls=" + settings.referralCode;
}

std::string_view FailureCaption(FailureKind kind) {
  // There is no default case, so a compiler that checks enum switches can report a kind that was
  // left out.
  switch (kind) {
    case FailureKind::kNone:
      return "";
    case FailureKind::kAddressRefused:
      return "网址被拒绝";
    case FailureKind::kHostNotFound:
      return "找不到主机";
    case FailureKind::kConnectRefused:
      return "连接被拒绝";
    case FailureKind::kTimedOut:
      return "超时";
    case FailureKind::kTlsRefused:
      return "安全连接失败";
    case FailureKind::kTooManyRedirects:
      return "重定向次数过多";
    case FailureKind::kRedirectRefused:
      return "重定向被拒绝";
    case FailureKind::kOverSizeCap:
      return "答复过大";
    case FailureKind::kReadFailed:
      return "读取失败";
    case FailureKind::kCancelled:
      return "已取消";
    case FailureKind::kRequestFailed:
      return "请求失败";
    case FailureKind::kRateLimited:
      return "请求过于频繁";
    case FailureKind::kEmptyAnswer:
      return "答复为空";
    case FailureKind::kErrorStatus:
      return "错误状态";
    case FailureKind::kNoMatch:
      return "答复中没有短网址";
    case FailureKind::kSeveralMatches:
      return "答复中有多个短网址";
    case FailureKind::kNotALink:
      return "答复不是网址";
    case FailureKind::kPatternTooCostly:
      return "查找短网址过于费时";
    case FailureKind::kLeadsElsewhere:
      return "短网址指向别的网址";
    case FailureKind::kLinkDoesNotAnswer:
      return "短网址打不开";
  }
  return "";
}

namespace {

// A host (with any port) on this machine: 127.0.0.0/8, localhost or [::1].
bool IsLocalHost(std::string_view host) {
  // Tested before the port is cut off, since cutting at the first colon would leave only "[" of
  // this address.
  if (host.starts_with("[::1]")) return true;
  const std::string_view name = host.substr(0, host.find(':'));
  return name.starts_with("127.") || AsciiLowered(std::string(name)) == "localhost";
}

// The likely cause when no service could be reached at all, or nothing.
std::optional<std::string_view> LikelyCause(const FailureTally& tally,
                                            const std::vector<ServiceReport>& reports,
                                            const Catalogue& catalogue) {
  // Mixed failures point to no single cause, and an empty tally has nothing to explain.
  if (tally.counts().size() != 1) return std::nullopt;
  const FailureKind kind = tally.counts().front().kind;
  if (kind == FailureKind::kHostNotFound) return kCheckNetwork;
  if (kind != FailureKind::kConnectRefused || catalogue.empty()) return std::nullopt;
  bool allLocal = true;
  for (const ServiceReport& report : reports) {
    // Service numbers count from 1, so service 1 is catalogue entry 0. A number outside the
    // catalogue ends the search for a cause instead of reading past the end.
    if (report.service < 1 || report.service > static_cast<int>(catalogue.size())) {
      return std::nullopt;
    }
    allLocal = allLocal && IsLocalHost(catalogue[report.service - 1].host);
  }
  return allLocal ? kStartDemoServices : kCheckNetwork;
}

}  // namespace

std::string NoLinkText(const std::vector<ServiceReport>& reports, std::string_view separator,
                       const Catalogue& catalogue) {
  FailureTally tally;
  for (const ServiceReport& report : reports) {
    if (report.outcome != ServiceOutcome::LineAppended) tally.Add(report.failure);
  }
  // The headline comes first, then a line for each kind in the tally, then the likely cause if
  // there is one. Three refused connections read "连接被拒绝：3 个".
  std::vector<std::string> lines = {std::string(kNoLink)};
  for (const auto& [kind, count] : tally.counts()) {
    lines.push_back(std::string(FailureCaption(kind)) + "：" + std::to_string(count) + " 个");
  }
  if (const auto cause = LikelyCause(tally, reports, catalogue)) lines.emplace_back(*cause);
  return Join(lines, separator);
}

std::string LeftOutText(const std::vector<ServiceReport>& reports, std::string_view separator) {
  constexpr std::size_t kMostShownBytes = 200;
  std::vector<std::string> lines;
  for (const ServiceReport& report : reports) {
    if (report.outcome != ServiceOutcome::LinkLeftOut) continue;
    std::string line = "服务 " + report.name + "：" + std::string(FailureCaption(report.failure));
    if (report.failure == FailureKind::kLeadsElsewhere) {
      std::string_view where = report.detail.landsOn;
      line += "：";
      // Past this test where[200] exists, so the loop can read it. It steps back over UTF-8
      // continuation bytes (10xxxxxx): if a three-byte character fills bytes 199 to 201, cut moves
      // from 200 to 199 and the whole character is dropped.
      if (where.size() > kMostShownBytes) {
        std::size_t cut = kMostShownBytes;  // at a character's start: never half a character
        while (cut > 0 && (static_cast<unsigned char>(where[cut]) & 0xC0) == 0x80) --cut;
        line += std::string(where.substr(0, cut)) + "…";
      } else {
        line += where;
      }
    } else if (report.detail.linkStatus != 0) {
      line += "（HTTP " + std::to_string(report.detail.linkStatus) + "）";
    }
    lines.push_back(std::move(line));
  }
  // Checked before the headline goes in, so a run with no link left out gives an empty string and
  // not a lone headline.
  if (lines.empty()) return {};
  lines.insert(lines.begin(), std::string(kLeftOut));
  return Join(lines, separator);
}

RunOptions ClickRunOptions(const Settings& settings, Waiter& waiter, const HttpLimits& limits,
                           const RunTracker& runs, RunTracker::Ticket ticket,
                           RunObserver& observer) {
  // The options keep the addresses of waiter, observer and runs, so all three must outlive the run
  // that uses them.
  RunOptions options;
  options.waiter = &waiter;
  options.limits = limits;
  options.extraCaPem = settings.tlsCaPem;
  options.proxy = settings.proxy;
  options.checkLinks = settings.checkLinks;
  options.stopRequested = [&runs, ticket] { return runs.StopRequested(ticket); };
  options.observer = &observer;
  return options;
}

}  // namespace brevimo::window
