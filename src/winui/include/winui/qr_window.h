// QrWindow: the small window that shows one link's QR code, owned by the main window.
//
// Titled kQrTitle, it holds the link in a read-only edit box (so that it can be selected), the
// code drawn at a whole number of pixels per module (ScreenPixelsPerModule at the window's DPI,
// each module a block of screen pixels, nothing smoothed), and the buttons kCopyImageCaption
// (the code drawn at kQrFilePixelsPerModule to the clipboard as CF_DIB), kSavePngCaption (asks
// for a file name, suggesting SuggestedQrFileName, then hands link and file to the save function)
// and kCloseCaption (id IDCANCEL: Esc closes the window too, through IsDialogMessage, which the
// program's message loops call through PreTranslate). Shown again for another link, the same
// window takes that link, sizes itself to its code and comes to the front.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "qr/qr_code.h"
#include "winui/dpi.h"

namespace brevimo::winui {

// The control ids of the window's children.
inline constexpr int kQrLinkBoxId = 201;
inline constexpr int kQrCopyImageId = 202;
inline constexpr int kQrSaveId = 203;
inline constexpr int kQrCloseId = IDCANCEL;

// Asks the user for the file to save to, suggesting `suggested`; none when the user cancelled.
// GetSaveFileNameW unless a test puts another in.
using AskSaveFileFunction =
    std::function<std::optional<std::filesystem::path>(HWND owner, const std::wstring& suggested)>;
// Writes `link`'s code to `file` (MainPresenter::OnSaveQr); false when that failed.
using SaveQrFunction =
    std::function<bool(const std::string& link, const std::filesystem::path& file)>;

class QrWindow {
 public:
  explicit QrWindow(SaveQrFunction save);
  ~QrWindow();  // destroys the window when it is still there
  QrWindow(const QrWindow&) = delete;
  QrWindow& operator=(const QrWindow&) = delete;

  // Opens the window owned by `owner` for `link` and its `code`, or brings the open one up
  // showing them. False when Windows refused a window.
  bool Show(HWND owner, const std::string& link, const QrModules& code);
  void Close();

  HWND Handle() const { return hwnd_; }
  // The pixels per module the code is drawn with on the screen, and where (client coordinates,
  // the quiet zone included).
  int PixelsPerModule() const { return pixelsPerModule_; }
  RECT CodeRect() const { return codeRect_; }

  // Esc, Tab and Enter for the window's controls; true when taken.
  bool PreTranslate(const MSG& msg);

  void SetAskSaveFile(AskSaveFileFunction ask) { askSaveFile_ = std::move(ask); }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool Create(HWND owner);
  // Puts the controls in their places for the code at the window's DPI, and gives the window's
  // outer size that holds them.
  SIZE LayOut();
  void Paint();
  void CopyImage();
  void Save();

  SaveQrFunction save_;
  AskSaveFileFunction askSaveFile_;
  HWND hwnd_ = nullptr;
  HWND owner_ = nullptr;
  int dpi_ = kBaseDpi;
  GuiFont font_;
  std::string link_;
  std::optional<QrModules> code_;
  std::string screenDib_;  // the code as drawn on the screen, a packed DIB
  int pixelsPerModule_ = 0;
  RECT codeRect_{};
};

// GetSaveFileNameW for a PNG file: the filter kPngFilter, ".png" added when no extension is
// typed, the overwrite question asked.
std::optional<std::filesystem::path> AskSavePngFile(HWND owner, const std::wstring& suggested);

}  // namespace brevimo::winui
