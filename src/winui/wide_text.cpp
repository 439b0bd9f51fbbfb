/*
 * Converts text between UTF-8 and UTF-16 and reads a window's text. Both conversions call the
 * system twice, first for the length and then to fill a string of that size.
 */
#include "winui/wide_text.h"

#include <windows.h>

#include <climits>

namespace brevimo::winui {

std::wstring Utf8ToWide(std::string_view utf8) {
  // Empty input, or input whose size does not fit the int the system call takes, gives an empty
  // string.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string WideToUtf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  }
  return utf8;
}

std::wstring WindowText(HWND handle) {
  // One more than the length, for the NUL that GetWindowTextW writes; the resize to the count
  // copied drops it again.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(handle)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(handle, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace brevimo::winui
