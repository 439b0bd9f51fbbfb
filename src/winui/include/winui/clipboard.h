// The clipboard for the window's link actions: text as CF_UNICODETEXT, a QR code's image as a
// device-independent bitmap (CF_DIB). The clipboard is opened for `owner`; when another program
// holds it open, a few short retries are made before giving up (false).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "qr/qr_code.h"

namespace brevimo::winui {

// `image` as a packed DIB: a BITMAPINFOHEADER (32 bits per pixel, BI_RGB, rows bottom-up) and
// its pixels, each grey value as blue, green and red. Screen drawing uses the same bytes.
std::string PackedDib(const QrImage& image);

bool CopyTextToClipboard(HWND owner, std::wstring_view text);
// `dib` as PackedDib gives it, put on the clipboard as CF_DIB.
bool CopyDibToClipboard(HWND owner, const std::string& dib);

}  // namespace brevimo::winui
