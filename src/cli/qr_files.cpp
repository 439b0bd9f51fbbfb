/*
 * Draws a link's QR code as a PNG in one folder, under a name made from the address's number and
 * the service's name. Create makes the folder, which has to exist before Write can open a file in
 * it. Write returns the path or an error, and a failed file write is also kept under the mutex for
 * failure() to report.
 */
#include "cli/qr_files.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "qr/qr_code.h"
#include "text/utf8.h"

namespace brevimo::cli {
namespace {

constexpr std::string_view kReserved = "/\\:*?\"<>|";

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

// Address 2 with the name "a/b" gives "2-a_b.png"; the number keeps one service's files for
// different addresses apart.
std::string QrFileName(int address, std::string_view name) {
  std::string safe;
  for (std::size_t at = 0; at < name.size();) {
    const utf8::Sequence sequence = utf8::Decode(name, at);
    const char32_t c = sequence.codePoint;
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    // The ASCII test guards the narrowing: U+012F cut to a char would be 0x2F, a slash, and be
    // replaced.
    if (!sequence.valid || control || (c < 0x80 && kReserved.find(char(c)) != kReserved.npos)) {
      safe += '_';
    } else {
      safe.append(name.substr(at, sequence.length));
    }
    at += sequence.length;
  }
  return std::to_string(address) + "-" + safe + ".png";
}

std::expected<void, std::string> QrFolder::Create() const {
  std::error_code error;
  std::filesystem::create_directories(dir_, error);
  if (error) return std::unexpected(error.message());
  return {};
}

std::string QrFolder::Text() const { return Utf8(dir_); }

std::expected<std::string, QrFileError> QrFolder::Write(int address, std::string_view name,
                                                        std::string_view link) {
  const auto code = QrForLink(link);
  if (!code) return std::unexpected(QrFileError{false, code.error().message, 0});
  const std::string png = PngFile(DrawQr(*code, kQrFilePixelsPerModule));
  const std::string file = QrFileName(address, name);
  const std::filesystem::path path = dir_ / std::u8string(file.begin(), file.end());
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(png.data(), static_cast<std::streamsize>(png.size()));
  // Closing flushes what is still buffered, so a full disk shows in the stream state; the
  // destructor would swallow that error.
  if (out) out.close();
  if (!out) {
    const QrFileError error{true, Utf8(path), errno};
    std::lock_guard lock(mutex_);
    // The first failure stays; later ones do not overwrite it.
    if (!failure_) failure_ = error;
    failed_ = true;
    return std::unexpected(error);
  }
  return Utf8(path);
}

std::optional<QrFileError> QrFolder::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace brevimo::cli
