// The QR code files of --qr-dir: each link's code as DIR/A-NAME.png, A the address's number in
// the invocation (from 1), NAME the service's name made fit for a file name.
//
// Contract:
// - QrFileName(address, name): "A-NAME.png". Every piece of NAME a file name cannot hold on
//   Linux or Windows is one '_': the separators '/' and '\', the characters Windows reserves
//   (: * ? " < > |), control characters (C0, DEL, C1) and bytes that are not UTF-8. The name
//   therefore never leaves DIR or names another folder ("A-" in front keeps it from being "."
//   or ".."), and ".png" after it keeps a dot or space at its end, which Windows would drop.
// - QrFolder::Create makes DIR and the folders above it that are missing; an existing one is
//   used as it is.
// - QrFolder::Write writes the PNG of the link's code at 8 pixels per module (QrForLink,
//   DrawQr, PngFile), replacing any file of that name, and gives its path as UTF-8 (DIR as given
//   joined with the file name by the platform's separator). A link too long for a code writes
//   nothing and fails with QrError's message; a file that cannot be written fails with the path
//   and the system's error number, which the folder keeps (the first such failure) for the
//   invocation to report. Safe to call from several threads at once for different files.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brevimo::cli {

std::string QrFileName(int address, std::string_view name);

struct QrFileError {
  bool writeFailed = false;  // false: the link has no code (message says why)
  std::string message;       // the QrError's message, or the file's path as UTF-8
  int errorNumber = 0;       // the system's reason for a failed write, 0 when unknown
};

class QrFolder {
 public:
  explicit QrFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Fails with the system's reason when DIR cannot be made.
  std::expected<void, std::string> Create() const;
  // The folder as UTF-8, for messages.
  std::string Text() const;

  std::expected<std::string, QrFileError> Write(int address, std::string_view name,
                                                std::string_view link);

  // Whether a file could not be written, and the first that could not.
  bool failed() const { return failed_.load(); }
  std::optional<QrFileError> failure() const;

 private:
  std::filesystem::path dir_;
  std::atomic<bool> failed_{false};
  mutable std::mutex mutex_;
  std::optional<QrFileError> failure_;  // guarded by mutex_
};

}  // namespace brevimo::cli
