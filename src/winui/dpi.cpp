/*
 * Converts sizes from the base dpi to a window's dpi and supplies a matching GUI font. The newer
 * per-window functions are looked up at run time; where they are missing or fail, the system dpi
 * and the older frame calculation take over. GuiFont owns its font only when it had to create a
 * scaled one.
 */
#include "winui/dpi.h"

#include <utility>

namespace brevimo::winui {
namespace {

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustForDpiFunction = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

// A user32 function of Windows 10 1607 and later, or null where it is missing.
template <typename Function>
Function User32Function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

}  // namespace

// MulDiv rounds to the nearest whole number: 25 at 120 dpi is 31.25 and becomes 31.
int ScaleToDpi(int value, int dpi) { return MulDiv(value, dpi, kBaseDpi); }

window::Rect ScaleToDpi(const window::Rect& rect, int dpi) {
  // Edges are scaled, not sizes, so rectangles that touch still touch after rounding. At 120 dpi,
  // left 2 and width 2 give edges 3 and 5; scaling the width alone would give 3 and end at 6.
  const int left = ScaleToDpi(rect.left, dpi);
  const int top = ScaleToDpi(rect.top, dpi);
  return {left, top, ScaleToDpi(rect.left + rect.width, dpi) - left,
          ScaleToDpi(rect.top + rect.height, dpi) - top};
}

int SystemDpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : kBaseDpi;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kBaseDpi;
}

int WindowDpi(HWND window) {
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  if (getDpiForWindow != nullptr && window != nullptr) {
    const UINT dpi = getDpiForWindow(window);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  return SystemDpi();
}

SIZE FrameSize(int width, int height, DWORD style, int dpi) {
  static const auto adjustForDpi = User32Function<AdjustForDpiFunction>("AdjustWindowRectExForDpi");
  RECT frame{0, 0, width, height};
  if (adjustForDpi == nullptr || !adjustForDpi(&frame, style, FALSE, 0, static_cast<UINT>(dpi))) {
    // The fallback starts again from the plain client rectangle, whatever the failed call left in
    // it.
    frame = {0, 0, width, height};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
  }
  return {frame.right - frame.left, frame.bottom - frame.top};
}

GuiFont::GuiFont(int dpi) {
  const auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  font_ = stock;
  const int systemDpi = SystemDpi();
  LOGFONTW description{};
  if (dpi == systemDpi || GetObjectW(stock, sizeof description, &description) == 0) return;
  // The stock font fits the system dpi, so that is the divisor: a height of -12 at 96 becomes -18
  // at 144.
  description.lfHeight = MulDiv(description.lfHeight, dpi, systemDpi);
  description.lfWidth = MulDiv(description.lfWidth, dpi, systemDpi);
  const HFONT scaled = CreateFontIndirectW(&description);
  if (scaled == nullptr) return;
  font_ = scaled;
  owned_ = true;
}

GuiFont::~GuiFont() {
  if (owned_) DeleteObject(font_);
}

GuiFont::GuiFont(GuiFont&& other) noexcept
    : font_(std::exchange(other.font_, nullptr)), owned_(std::exchange(other.owned_, false)) {}

GuiFont& GuiFont::operator=(GuiFont&& other) noexcept {
  if (this != &other) {
    if (owned_) DeleteObject(font_);
    font_ = std::exchange(other.font_, nullptr);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

}  // namespace brevimo::winui
