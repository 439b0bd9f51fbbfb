// UTF-8 and UTF-16 for the W API, through the Win32 code-page functions. An invalid sequence
// becomes U+FFFD (either way); nothing fails. And a window's text, whole.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace brevimo::winui {

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
// The text of the window or control `handle` (GetWindowTextW), however long.
std::wstring WindowText(HWND handle);

}  // namespace brevimo::winui
