#include "window/link_actions.h"

#include <array>

#include "text/utf8.h"

namespace brevimo::window {

namespace {

constexpr std::array<LinkMenuItem, 4> kItems{{
    {LinkAction::kCopyLink, "复制此链接", true},
    {LinkAction::kCopyAllLinks, "复制全部链接", false},
    {LinkAction::kOpenLink, "在浏览器中打开", true},
    {LinkAction::kShowQr, "显示二维码…", true},
}};

constexpr std::string_view kBlank = " \t\r\n\v\f";

std::string_view Trimmed(std::string_view line) {
  const std::size_t first = line.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kBlank) - first + 1);
}

// Calls `each` with every line of `text` (without its end) until it returns false.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (!each(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::span<const LinkMenuItem> LinkMenuItems() { return kItems; }

std::optional<std::string> LinkOnLine(std::string_view text, int line) {
  if (line < 0) return std::nullopt;
  std::optional<std::string> link;
  int index = 0;
  ForEachLine(text, [&](std::string_view each) {
    if (index++ < line) return true;
    if (const std::string_view trimmed = Trimmed(each); !trimmed.empty()) {
      link = std::string(trimmed);
    }
    return false;
  });
  return link;
}

std::vector<std::string> LinksIn(std::string_view text) {
  std::vector<std::string> links;
  ForEachLine(text, [&](std::string_view each) {
    if (const std::string_view trimmed = Trimmed(each); !trimmed.empty()) {
      links.emplace_back(trimmed);
    }
    return true;
  });
  return links;
}

std::string AllLinksText(std::string_view text) {
  std::string all;
  for (const std::string& link : LinksIn(text)) {
    if (!all.empty()) all += "\r\n";
    all += link;
  }
  return all;
}

std::string QrErrorText(const QrError& error, std::string_view link) {
  switch (error.kind) {
    case QrErrorKind::kTooLong:
      return "链接有 " + std::to_string(link.size()) + " 字节，二维码最多容纳 " +
             std::to_string(kQrMaxBytes) + " 字节。";
  }
  return error.message;
}

std::string SuggestedQrFileName(std::string_view link) {
  constexpr std::size_t kMaxBytes = 100;
  if (const std::size_t scheme = link.find("://"); scheme != std::string_view::npos) {
    link.remove_prefix(scheme + 3);
  }
  std::string name;
  for (std::size_t at = 0; at < link.size();) {
    const utf8::Sequence sequence = utf8::Decode(link, at);
    const char c = link[at];
    const bool unsafe = !sequence.valid || static_cast<unsigned char>(c) < 0x20 || c == 0x7f ||
                        std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
    if (name.size() + (unsafe ? 1 : sequence.length) > kMaxBytes) break;
    if (unsafe) {
      name += '-';
    } else {
      name.append(link.substr(at, sequence.length));
    }
    at += sequence.length;
  }
  // Windows drops dots and spaces at a name's end; a link ending in '/' gives a '-' there.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ' || name.back() == '-')) {
    name.pop_back();
  }
  return (name.empty() ? std::string("qrcode") : name) + ".png";
}

}  // namespace brevimo::window
