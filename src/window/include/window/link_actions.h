// What a window offers on the links of its output box, the same in every window: the output
// box's context menu, the short confirmation after a copy, the QR window's captions, and which
// link a line of the box holds. Texts are UTF-8.
//
// The output box holds one link per line (lines end in "\r\n" or "\n"); a line's link is the
// line without the white space around it, and a line holding nothing else holds no link.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qr/qr_code.h"

namespace brevimo::window {

// Shown near the pointer for about kCopiedNoteMs after a double-click copied a link.
inline constexpr std::string_view kCopied = "已复制";
inline constexpr int kCopiedNoteMs = 1000;

// The QR window: its title, its three buttons (Esc closes it too) and the message when a file
// could not be written; a saved PNG or a copied image has kQrFilePixelsPerModule (qr/qr_code.h).
inline constexpr std::string_view kQrTitle = "二维码";
inline constexpr std::string_view kCopyImageCaption = "复制图片";
inline constexpr std::string_view kSavePngCaption = "保存为 PNG…";
inline constexpr std::string_view kCloseCaption = "关闭";
inline constexpr std::string_view kPngFilter = "PNG 图片 (*.png)";
inline constexpr std::string_view kSaveFailed = "无法保存二维码图片：";
inline constexpr std::string_view kNoQrCode = "无法为这个链接生成二维码：";

enum class LinkAction { kCopyLink, kCopyAllLinks, kOpenLink, kShowQr };

struct LinkMenuItem {
  LinkAction action;
  std::string_view caption;
  bool needsLink;  // disabled when the pointer (or the caret, from the keyboard) is on no link
};

// The output box's own items, in menu order: "复制此链接", "复制全部链接", "在浏览器中打开",
// "显示二维码…". The toolkit's standard items (copy the selection, select all) follow them,
// after a separator. "复制全部链接" needs a link anywhere in the box.
std::span<const LinkMenuItem> LinkMenuItems();
// Whether `item` can be chosen: an item that needs a link when the line holds one (`onLink`),
// the others when some line of the box does (`anyLink`).
constexpr bool LinkItemEnabled(const LinkMenuItem& item, bool onLink, bool anyLink) {
  return item.needsLink ? onLink : anyLink;
}

// The link on line `line` (from 0) of the box's `text`; none past the last line or on a line
// holding only white space.
std::optional<std::string> LinkOnLine(std::string_view text, int line);
// Every link of the box, in order.
std::vector<std::string> LinksIn(std::string_view text);
// What "复制全部链接" copies: every link, "\r\n" between them (none after the last).
std::string AllLinksText(std::string_view text);

// Why `link` has no QR code, for the window (after kNoQrCode).
std::string QrErrorText(const QrError& error, std::string_view link);

// A file name the save dialog suggests for a link's QR code: its host and path with every
// character a file name cannot hold turned into '-', then ".png" ("is.gd-abc.png").
std::string SuggestedQrFileName(std::string_view link);

}  // namespace brevimo::window
