/*
 * Encodes a link as a square grid of dark and light modules and renders that grid either as
 * terminal text or as an image of one byte per pixel. Encoding comes first, as both renderers take
 * the grid it returns. The grid holds the bare code; each renderer adds the light quiet zone
 * around it. A separate calculation picks the pixels per module for a screen.
 */
#include "qr/qr_code.h"

#include <algorithm>
#include <cmath>
#include <qrcodegen/qrcodegen.hpp>
#include <string>

namespace brevimo {

std::expected<QrModules, QrError> QrForLink(std::string_view link) {
  // makeSegments reads a C string; a link never holds a NUL, but a caller's text might.
  const std::string text(link.substr(0, link.find('\0')));
  const std::vector<qrcodegen::QrSegment> segments =
      qrcodegen::QrSegment::makeSegments(text.c_str());
  try {
    // The library takes the smallest version that holds the text, and -1 lets it choose the mask.
    // Without boosting, the level stays medium even where a higher one would fit.
    const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
        segments, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
        qrcodegen::QrCode::MAX_VERSION, -1, /*boostEcl=*/false);
    const int size = code.getSize();
    std::vector<bool> dark(static_cast<std::size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) dark[y * size + x] = code.getModule(x, y);
    }
    return QrModules(size, std::move(dark));
  } catch (const qrcodegen::data_too_long&) {
    return std::unexpected(QrError{QrErrorKind::kTooLong,
                                   "link too long for a QR code (" + std::to_string(text.size()) +
                                       " bytes; at most " + std::to_string(kQrMaxBytes) + ")"});
  }
}

std::string HalfBlockText(const QrModules& code) {
  // Black on bright white; a reset before each line end keeps the colours off the rest of the
  // terminal.
  static constexpr std::string_view kColours = "\x1b[30;107m";
  static constexpr std::string_view kReset = "\x1b[0m";
  const int first = -kQuietZone;
  const int end = code.Size() + kQuietZone;
  std::string out;
  // One text line covers two module rows. A QR code's side is odd, and so is the total with both
  // margins, so the last line has no lower row and its lower half stays light.
  for (int y = first; y < end; y += 2) {
    out += kColours;
    for (int x = first; x < end; ++x) {
      const bool top = code.Dark(x, y);
      const bool bottom = y + 1 < end && code.Dark(x, y + 1);
      out += top ? (bottom ? "\u2588" : "\u2580") : (bottom ? "\u2584" : " ");
    }
    out += kReset;
    out += '\n';
  }
  return out;
}

QrImage DrawQr(const QrModules& code, int pixelsPerModule) {
  const int scale = std::max(pixelsPerModule, kMinPixelsPerModule);
  const int side = code.SizeWithQuietZone() * scale;
  QrImage image{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side, 255)};
  for (int y = 0; y < code.Size(); ++y) {
    std::uint8_t* row =
        image.pixels.data() + static_cast<std::size_t>(y + kQuietZone) * scale * side;
    for (int x = 0; x < code.Size(); ++x) {
      if (code.Dark(x, y)) std::fill_n(row + (x + kQuietZone) * scale, scale, 0);
    }
    // Only the first pixel row of a module row is painted; the other scale - 1 rows are copies of
    // it.
    for (int i = 1; i < scale; ++i)
      std::copy_n(row, side, row + static_cast<std::size_t>(i) * side);
  }
  return image;
}

int ScreenPixelsPerModule(int modules, double dpiScale, int maxPixels) {
  // The minimum is applied last and so wins over maxPixels: a code with too many modules comes out
  // larger than that limit.
  const int wanted = static_cast<int>(std::lround(kMinPixelsPerModule * std::max(dpiScale, 1.0)));
  const int fits = modules > 0 ? maxPixels / modules : wanted;
  return std::max(kMinPixelsPerModule, std::min(wanted, fits));
}

}  // namespace brevimo
