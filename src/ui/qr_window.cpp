#include "ui/qr_window.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstring>

#include "qt_support.h"
#include "window/link_actions.h"

namespace brevimo {
namespace {

// The folder the save dialog starts in: the last one saved to in this process.
QString& SaveFolder() {
  static QString folder;
  return folder;
}

}  // namespace

QrWindow::QrWindow(SaveFunction save, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      save_(std::move(save)) {
  setObjectName(QString::fromLatin1(kObjectName));
  setWindowTitle(Utf8(window::kQrTitle));
  setModal(false);

  // The link, selectable; a read-only line scrolls where a long link would not fit.
  auto* link = new QLineEdit(this);
  link->setObjectName(QString::fromLatin1(kLinkName));
  link->setReadOnly(true);
  link->setFrame(false);
  link->setAlignment(Qt::AlignCenter);
  linkEdit_ = link;

  image_ = new QLabel(this);
  image_->setObjectName(QString::fromLatin1(kImageName));
  image_->setAlignment(Qt::AlignCenter);

  copy_ = new QPushButton(Utf8(window::kCopyImageCaption), this);
  copy_->setObjectName(QString::fromLatin1(kCopyName));
  saveButton_ = new QPushButton(Utf8(window::kSavePngCaption), this);
  saveButton_->setObjectName(QString::fromLatin1(kSaveName));
  close_ = new QPushButton(Utf8(window::kCloseCaption), this);
  close_->setObjectName(QString::fromLatin1(kCloseName));
  for (QPushButton* button : {copy_, saveButton_, close_}) button->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(copy_);
  buttons->addWidget(saveButton_);
  buttons->addStretch();
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(link);
  layout->addWidget(image_, 0, Qt::AlignHCenter);
  layout->addLayout(buttons);

  connect(copy_, &QPushButton::clicked, this, &QrWindow::CopyImage);
  connect(saveButton_, &QPushButton::clicked, this, &QrWindow::SavePng);
  connect(close_, &QPushButton::clicked, this, &QDialog::close);
}

void QrWindow::ShowLink(const std::string& link, const QrModules& code) {
  link_ = link;
  code_ = code;
  linkEdit_->setText(Utf8(link));
  linkEdit_->setCursorPosition(0);
  DrawCode();
  show();
  if (QWindow* handle = windowHandle(); handle != nullptr && !screenWatched_) {
    // Another screen may have another device pixel ratio: the code is drawn again for it.
    connect(handle, &QWindow::screenChanged, this, [this] { DrawCode(); });
    screenWatched_ = true;
  }
  raise();
  activateWindow();
  copy_->setFocus(Qt::OtherFocusReason);
}

void QrWindow::DrawCode() {
  if (!code_) return;
  const double ratio = devicePixelRatioF();
  const QScreen* screen = this->screen();
  const QSize area = screen != nullptr ? screen->availableGeometry().size() : QSize(800, 600);
  const int maxPixels = static_cast<int>(std::min(area.width(), area.height()) * ratio / 2);
  pixelsPerModule_ = ScreenPixelsPerModule(code_->SizeWithQuietZone(), ratio, maxPixels);
  QPixmap pixmap = QPixmap::fromImage(ToQImage(DrawQr(*code_, pixelsPerModule_)),
                                      Qt::NoFormatConversion | Qt::ThresholdDither);
  pixmap.setDevicePixelRatio(ratio);
  image_->setPixmap(pixmap);
  image_->setFixedSize(pixmap.deviceIndependentSize().toSize());
  linkEdit_->setMinimumWidth(image_->width());
}

QImage QrWindow::ToQImage(const QrImage& image) {
  QImage converted(image.width, image.height, QImage::Format_Grayscale8);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(converted.scanLine(y),
                image.pixels.data() + static_cast<std::size_t>(y) * image.width,
                static_cast<std::size_t>(image.width));
  }
  return converted;
}

void QrWindow::CopyImage() {
  if (!code_) return;
  QGuiApplication::clipboard()->setImage(ToQImage(DrawQr(*code_, kQrFilePixelsPerModule)));
}

QString QrWindow::AskFileName(QWidget* parent, const QString& suggested) {
  return QFileDialog::getSaveFileName(parent, Utf8(window::kSavePngCaption), suggested,
                                      Utf8(window::kPngFilter));
}

void QrWindow::SavePng() {
  if (!code_) return;
  QString& folder = SaveStartFolder(SaveFolder(), QStandardPaths::PicturesLocation);
  const QString suggested =
      QDir(folder).filePath(QString::fromStdString(window::SuggestedQrFileName(link_)));
  const QString chosen = askFile_ ? askFile_(this, suggested) : AskFileName(this, suggested);
  if (chosen.isEmpty()) return;
  const std::string link = link_;  // the window may show another link when the save returns
  if (save_ && save_(link, std::filesystem::path(QFile::encodeName(chosen).toStdString()))) {
    folder = QFileInfo(chosen).absolutePath();
  }
}

}  // namespace brevimo
