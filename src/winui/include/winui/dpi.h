// The window's scale on a monitor: sizes are laid out for 96 dpi and scaled by the DPI of the
// monitor the window is on (the program is per-monitor DPI aware). The Windows 10 functions
// (GetDpiForWindow, AdjustWindowRectExForDpi) are looked up at run time, so that the program
// still starts where they are missing; there the system DPI serves.
#pragma once

#include <windows.h>

#include "window/window_model.h"

namespace brevimo::winui {

inline constexpr int kBaseDpi = 96;

// `value` (at 96 dpi) at `dpi`, rounded to the nearest pixel.
int ScaleToDpi(int value, int dpi);
// `rect` (at 96 dpi) at `dpi`: its edges are scaled, so neighbouring rectangles stay neighbours.
window::Rect ScaleToDpi(const window::Rect& rect, int dpi);

// The DPI the system's fonts and metrics are made for.
int SystemDpi();
// The DPI of the monitor `window` is on; the system DPI where Windows cannot say.
int WindowDpi(HWND window);
// The outer size of a window of `style` whose client area is `width` x `height` at `dpi`.
SIZE FrameSize(int width, int height, DWORD style, int dpi);

// The default GUI font at a DPI: the stock font itself at the system DPI, else a copy of it
// scaled to `dpi`, owned (and deleted) by this object.
class GuiFont {
 public:
  explicit GuiFont(int dpi = SystemDpi());
  ~GuiFont();
  GuiFont(GuiFont&& other) noexcept;
  GuiFont& operator=(GuiFont&& other) noexcept;
  GuiFont(const GuiFont&) = delete;
  GuiFont& operator=(const GuiFont&) = delete;

  HFONT Handle() const { return font_; }

 private:
  HFONT font_ = nullptr;
  bool owned_ = false;
};

}  // namespace brevimo::winui
