// QR codes for short links, made on this machine: the module matrix, the terminal drawing and
// the PNG image, the same on every platform.
//
// Contract:
// - QrForLink encodes the link's bytes (UTF-8 as given, in the most compact mode that holds
//   them) at error correction level M, never raised, in the smallest version (1..40) that holds
//   them, the mask chosen by the standard's penalty rules. A link longer than version 40 at level
//   M holds (2,331 bytes) is refused as kTooLong.
// - Every drawing includes the quiet zone of kQuietZone light modules on each side.
// - HalfBlockText draws two module rows per text line with U+2580/U+2584/U+2588 and spaces,
//   every line wrapped in ANSI colour codes (black on white) so that it reads the same on a
//   light or a dark terminal; lines end with '\n'.
// - QrImage is an 8-bit grey image (0 dark, 255 light) at a whole number of pixels per module;
//   PngFile gives the bytes of a PNG file holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brevimo {

inline constexpr int kQuietZone = 4;
// The most bytes a code holds (version 40, level M, byte mode).
inline constexpr std::size_t kQrMaxBytes = 2331;
// The fewest pixels per module any drawing uses.
inline constexpr int kMinPixelsPerModule = 4;
// The pixels per module of a code saved as a file or copied as an image.
inline constexpr int kQrFilePixelsPerModule = 8;

enum class QrErrorKind { kTooLong };

struct QrError {
  QrErrorKind kind = QrErrorKind::kTooLong;
  std::string message;  // for people: "link too long for a QR code (N bytes; at most 2331)"
};

// The modules of one QR code, without the quiet zone.
class QrModules {
 public:
  QrModules(int size, std::vector<bool> dark) : size_(size), dark_(std::move(dark)) {}
  int Size() const { return size_; }
  // Size() plus the quiet zone on both sides.
  int SizeWithQuietZone() const { return size_ + 2 * kQuietZone; }
  // Whether the module at column x, row y is dark; anything outside the code (the quiet zone
  // and beyond) is light.
  bool Dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < size_ && y < size_ && dark_[y * size_ + x];
  }

 private:
  int size_;
  std::vector<bool> dark_;
};

std::expected<QrModules, QrError> QrForLink(std::string_view link);

// The code for a terminal, quiet zone included.
std::string HalfBlockText(const QrModules& code);

struct QrImage {
  int width = 0;  // pixels, as many as the height
  int height = 0;
  std::vector<std::uint8_t> pixels;  // row by row, one byte per pixel
};

// The code drawn at `pixelsPerModule` (raised to kMinPixelsPerModule), quiet zone included.
QrImage DrawQr(const QrModules& code, int pixelsPerModule);

// The bytes of a PNG file (8-bit greyscale) holding `image`.
std::string PngFile(const QrImage& image);

// The pixels per module for a code of `modules` modules (quiet zone included) shown on a screen
// at `dpiScale` (1.0 at 96 dpi) within `maxPixels` pixels: 4 at 96 dpi scaled, more while the
// code stays within maxPixels, never below kMinPixelsPerModule.
int ScreenPixelsPerModule(int modules, double dpiScale, int maxPixels);

}  // namespace brevimo
