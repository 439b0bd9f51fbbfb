/*
 * Runs an owned window that shows a link in a read-only box, its QR code below and a row of
 * buttons for copying, saving and closing. Show creates the window or refills the open one, LayOut
 * places the controls and renders the bitmap, and Paint copies that bitmap to the screen.
 * WindowProc ties the HWND to its object and hands messages to HandleMessage. A non-null hwnd_
 * means that the window exists; it is set in WM_NCCREATE and cleared in WM_NCDESTROY.
 */
#include "winui/qr_window.h"

#include <algorithm>
#include <array>
#include <utility>

#include "window/link_actions.h"
#include "winui/clipboard.h"
#include "winui/owned_window.h"
#include "winui/save_dialog.h"
#include "winui/wide_text.h"

namespace brevimo::winui {
namespace {

constexpr wchar_t kQrWindowClass[] = L"BrevimoQrWindow";
constexpr DWORD kQrWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kQrWindowExStyle = WS_EX_DLGMODALFRAME;

// The layout at 96 dpi: margins around everything, the link box above the code, the buttons in
// a row below it.
constexpr int kMargin = 12;
constexpr int kGap = 10;
constexpr int kLinkBoxHeight = 23;
constexpr int kButtonWidth = 84;
constexpr int kButtonHeight = 25;
constexpr int kButtonGap = 8;
// The width of the button row, 3 * 84 + 2 * 8 = 268, so a small code cannot make the window
// narrower than its buttons.
constexpr int kMinContentWidth = 3 * kButtonWidth + 2 * kButtonGap;
// The code grows with the DPI while it stays within this (at 96 dpi).
constexpr int kMaxCodePixels = 360;

struct Button {
  int id;
  std::string_view caption;
};
// The order here is both the order from left to right in LayOut and, through the order of
// creation, the Tab order after the link box.
constexpr std::array<Button, 3> kButtons = {{{kQrCopyImageId, window::kCopyImageCaption},
                                             {kQrSaveId, window::kSavePngCaption},
                                             {kQrCloseId, window::kCloseCaption}}};

}  // namespace

QrWindow::QrWindow(SaveQrFunction save) : save_(std::move(save)), askSaveFile_(&AskSavePngFile) {}

// DestroyWindow delivers WM_NCDESTROY before it returns, so no window is left holding a pointer to
// this object.
QrWindow::~QrWindow() { Close(); }

// Returns false only when the window cannot be created. link_ and code_ are replaced before LayOut
// runs, since LayOut measures from code_ and gives an empty size without one.
bool QrWindow::Show(HWND owner, const std::string& link, const QrModules& code) {
  const bool opened = hwnd_ == nullptr;
  if (opened && !Create(owner)) return false;
  link_ = link;
  code_ = code;
  SetWindowTextW(GetDlgItem(hwnd_, kQrLinkBoxId), Utf8ToWide(link).c_str());
  const SIZE frame = LayOut();
  // A new window is centred over its owner; an open one takes the new size but stays where the
  // user has put it.
  if (opened) {
    const POINT at = CentredOver(owner, frame);
    SetWindowPos(hwnd_, nullptr, at.x, at.y, frame.cx, frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    SetWindowPos(hwnd_, nullptr, 0, 0, frame.cx, frame.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(hwnd_, nullptr, TRUE);
  // Shown, activated and, being owned, above the main window.
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  const HWND box = GetDlgItem(hwnd_, kQrLinkBoxId);
  SetFocus(box);
  // Selects the whole link, so that Ctrl+C copies it at once.
  SendMessageW(box, EM_SETSEL, 0, -1);
  return true;
}

// Does nothing without a window. WM_NCDESTROY resets hwnd_ during the call, so a second Close is
// harmless and a later Show creates a new window.
void QrWindow::Close() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

bool QrWindow::Create(HWND owner) {
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
  if (!RegisterOwnedWindowClass(instance, kQrWindowClass, &QrWindow::WindowProc)) return false;
  owner_ = owner;
  // The result is not needed: WindowProc stores the handle in hwnd_ through the `this` passed as
  // the last argument. The size is zero until Show applies what LayOut returns.
  CreateWindowExW(kQrWindowExStyle, kQrWindowClass, Utf8ToWide(window::kQrTitle).c_str(),
                  kQrWindowStyle, 0, 0, 0, 0, owner, nullptr, instance, this);
  if (hwnd_ == nullptr) return false;
  dpi_ = WindowDpi(hwnd_);
  font_ = GuiFont(dpi_);
  constexpr DWORD child = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", child | ES_LEFT | ES_AUTOHSCROLL | ES_READONLY, 0,
                  0, 0, 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kQrLinkBoxId)),
                  instance, nullptr);
  for (const Button& button : kButtons) {
    CreateWindowExW(0, L"BUTTON", Utf8ToWide(button.caption).c_str(), child | BS_PUSHBUTTON, 0, 0,
                    0, 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(button.id)), instance,
                    nullptr);
  }
  return true;
}

// Places everything for the current code and DPI and returns the outer frame size, which the
// caller must apply. At 96 dpi with an image of 200 by 200, the content is 268 wide, the code
// starts at x = 12 + (268 - 200) / 2 = 46 and y = 12 + 23 + 10 = 45, the buttons at y = 255, and
// the client area is 292 by 292.
SIZE QrWindow::LayOut() {
  if (hwnd_ == nullptr || !code_) return {};
  const int modules = code_->SizeWithQuietZone();
  pixelsPerModule_ = ScreenPixelsPerModule(modules, static_cast<double>(dpi_) / kBaseDpi,
                                           ScaleToDpi(kMaxCodePixels, dpi_));
  const QrImage image = DrawQr(*code_, pixelsPerModule_);
  screenDib_ = PackedDib(image);
  const int margin = ScaleToDpi(kMargin, dpi_);
  const int gap = ScaleToDpi(kGap, dpi_);
  const int contentWidth = std::max(ScaleToDpi(kMinContentWidth, dpi_), image.width);
  const int boxHeight = ScaleToDpi(kLinkBoxHeight, dpi_);
  const int buttonWidth = ScaleToDpi(kButtonWidth, dpi_);
  const int buttonHeight = ScaleToDpi(kButtonHeight, dpi_);
  const int buttonGap = ScaleToDpi(kButtonGap, dpi_);

  const int codeTop = margin + boxHeight + gap;
  const int codeLeft = margin + (contentWidth - image.width) / 2;
  codeRect_ = {codeLeft, codeTop, codeLeft + image.width, codeTop + image.height};
  const int buttonsTop = codeRect_.bottom + gap;
  const int clientWidth = contentWidth + 2 * margin;
  const int clientHeight = buttonsTop + buttonHeight + margin;

  const auto place = [this](int id, int left, int top, int width, int height) {
    const HWND control = GetDlgItem(hwnd_, id);
    SetWindowPos(control, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // The control only borrows the font, so font_ has to outlive its use here.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Handle()), TRUE);
  };
  place(kQrLinkBoxId, margin, margin, contentWidth, boxHeight);
  const int rowWidth = static_cast<int>(kButtons.size()) * buttonWidth +
                       static_cast<int>(kButtons.size() - 1) * buttonGap;
  // The row is centred too: under content 360 wide at 96 dpi it starts at 12 + (360 - 268) / 2 =
  // 58.
  int left = margin + (contentWidth - rowWidth) / 2;
  for (const Button& button : kButtons) {
    place(button.id, left, buttonsTop, buttonWidth, buttonHeight);
    left += buttonWidth + buttonGap;
  }
  return FrameSize(clientWidth, clientHeight, kQrWindowStyle, dpi_);
}

void QrWindow::Paint() {
  PAINTSTRUCT paint;
  // BeginPaint and EndPaint run even without a bitmap: they validate the window, and without them
  // WM_PAINT would keep coming.
  const HDC dc = BeginPaint(hwnd_, &paint);
  if (!screenDib_.empty()) {
    const auto* info = reinterpret_cast<const BITMAPINFO*>(screenDib_.data());
    // The pixels are taken to follow the header directly, with no colour table between them, and
    // the height below to be positive, as it is also the count of scan lines.
    const void* bits = screenDib_.data() + sizeof(BITMAPINFOHEADER);
    const int width = info->bmiHeader.biWidth;
    const int height = info->bmiHeader.biHeight;
    // One screen pixel per image pixel: nothing is stretched or smoothed.
    SetDIBitsToDevice(dc, codeRect_.left, codeRect_.top, static_cast<DWORD>(width),
                      static_cast<DWORD>(height), 0, 0, 0, static_cast<UINT>(height), bits, info,
                      DIB_RGB_COLORS);
  }
  EndPaint(hwnd_, &paint);
}

// Draws the code afresh at the file's scale instead of reusing screenDib_, so the copied image
// does not depend on the monitor's DPI.
void QrWindow::CopyImage() {
  if (code_) CopyDibToClipboard(hwnd_, PackedDib(DrawQr(*code_, kQrFilePixelsPerModule)));
}

void QrWindow::Save() {
  if (!askSaveFile_) return;
  // The link is kept: the window may show another one once the question is answered.
  const std::string link = link_;
  const std::optional<std::filesystem::path> file =
      askSaveFile_(hwnd_, Utf8ToWide(window::SuggestedQrFileName(link)));
  // No file means that the question was cancelled, and nothing is saved.
  if (file && save_) save_(link, *file);
}

// For the message loop, ahead of TranslateMessage and DispatchMessageW: true means the message has
// been handled here and must not be dispatched again. IsDialogMessageW is what moves the focus
// between the controls with Tab.
bool QrWindow::PreTranslate(const MSG& msg) {
  if (hwnd_ == nullptr || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
  MSG copy = msg;
  return IsDialogMessageW(hwnd_, &copy) != FALSE;
}

LRESULT CALLBACK QrWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<QrWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    self = static_cast<QrWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  // Some messages arrive before WM_NCCREATE, when no object is attached yet; they get the default
  // handling.
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT QrWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Kept in a local because hwnd_ may become null while a message is handled, as in Close or
  // WM_NCDESTROY, and DefWindowProcW still needs the handle.
  const HWND hwnd = hwnd_;
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          case kQrCopyImageId:
            CopyImage();
            return 0;
          case kQrSaveId:
            Save();
            return 0;
          case kQrCloseId:
            Close();
            return 0;
          default:
            break;
        }
      }
      break;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ACTIVATE:
      // The focus comes back to the link box when the window is activated without one inside.
      if (LOWORD(wParam) != WA_INACTIVE) {
        const HWND focused = GetFocus();
        if (focused == nullptr || !IsChild(hwnd, focused)) SetFocus(GetDlgItem(hwnd, kQrLinkBoxId));
        // DefWindowProcW would set the focus to the window itself, undoing the choice above.
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wParam);
      // The old font lives on in `previous` until the end of this branch, because the controls use
      // it until LayOut gives them the new one.
      const GuiFont previous = std::exchange(font_, GuiFont(dpi_));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      const SIZE frame = LayOut();
      // Only the position comes from the suggested rectangle; the size is LayOut's, as the code is
      // redrawn for the new DPI, not stretched.
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, frame.cx, frame.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    // The last message of the window: the object is detached first, then its state is reset so
    // that Show starts anew.
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      code_.reset();
      screenDib_.clear();
      return DefWindowProcW(hwnd, message, wParam, lParam);
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::optional<std::filesystem::path> AskSavePngFile(HWND owner, const std::wstring& suggested) {
  return AskSaveFileOfType(owner, suggested, window::kPngFilter, L"png");
}

}  // namespace brevimo::winui
