// UTF-8 and UTF-16 for the W API, through the Win32 code-page functions. An invalid sequence
// becomes U+FFFD (either way); nothing fails.
#pragma once

#include <string>
#include <string_view>

namespace brevimo::winui {

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

}  // namespace brevimo::winui
