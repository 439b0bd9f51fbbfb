// QrWindow: the small window that shows one link's QR code, opened from the output box's menu
// item "显示二维码…" (one at a time; the main window keeps it and hands it each new link).
//
// Titled kQrTitle, it shows the link as selectable text, the code below it and the buttons
// kCopyImageCaption, kSavePngCaption and kCloseCaption; Esc closes it too (closing hides it, and
// the next link shows it again). The code is drawn crisp: a pixmap made at device pixels, a whole
// number of them per module (ScreenPixelsPerModule for the window's device pixel ratio, at least
// kMinPixelsPerModule), never smoothed, redrawn when the window moves to another screen.
// "复制图片" puts DrawQr(code, kQrFilePixelsPerModule) on the clipboard as an image;
// "保存为 PNG…" asks for a file name, suggesting SuggestedQrFileName(link) with the filter
// kPngFilter, and hands the link and the chosen file to the save function (the presenter's
// OnSaveQr); nothing happens when the user cancels.
//
// Every widget has an object name (kObjectName and the names below) so that tests find them.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "qr/qr_code.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace brevimo {

class QrWindow final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kObjectName = "qrWindow";
  static constexpr const char* kLinkName = "qrLink";
  static constexpr const char* kImageName = "qrImage";
  static constexpr const char* kCopyName = "qrCopyImage";
  static constexpr const char* kSaveName = "qrSavePng";
  static constexpr const char* kCloseName = "qrClose";

  // Writes the code of `link` to `file`; false when that failed (the function tells the user).
  using SaveFunction = std::function<bool(const std::string& link, const std::filesystem::path&)>;
  // Asks the user for the file to save to, suggesting `suggested`; empty when cancelled.
  using AskFileFunction = std::function<QString(QWidget* parent, const QString& suggested)>;

  QrWindow(SaveFunction save, QWidget* parent);

  // Shows `link` and its `code`, brought up and activated.
  void ShowLink(const std::string& link, const QrModules& code);
  const std::string& Link() const { return link_; }
  // Device pixels per module of the code as shown now.
  int PixelsPerModule() const { return pixelsPerModule_; }

  // The standard save dialog (QFileDialog::getSaveFileName) at `suggested`, which the window
  // puts in the folder last saved to in this process while it exists, else in the user's
  // pictures folder (or home).
  static QString AskFileName(QWidget* parent, const QString& suggested);
  // For tests: another way to ask for the file name.
  void SetAskFile(AskFileFunction ask) { askFile_ = std::move(ask); }

  // DrawQr's grey image as a QImage (8-bit greyscale), pixel for pixel.
  static QImage ToQImage(const QrImage& image);

 private:
  void DrawCode();
  void CopyImage();
  void SavePng();

  SaveFunction save_;
  AskFileFunction askFile_;
  std::string link_;
  std::optional<QrModules> code_;
  int pixelsPerModule_ = 0;
  bool screenWatched_ = false;

  QLineEdit* linkEdit_ = nullptr;
  QLabel* image_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace brevimo
