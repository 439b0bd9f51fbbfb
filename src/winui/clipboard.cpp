#include "winui/clipboard.h"

#include <cstring>

namespace brevimo::winui {
namespace {

// Opens the clipboard, trying again for a short while when another program has it open.
bool OpenClipboardFor(HWND owner) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(owner)) return true;
    Sleep(10);
  }
  return false;
}

// Replaces the clipboard's contents with `size` bytes from `data` in `format`.
bool PutOnClipboard(HWND owner, UINT format, const void* data, std::size_t size) {
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (memory == nullptr) return false;
  void* target = GlobalLock(memory);
  if (target == nullptr) {
    GlobalFree(memory);
    return false;
  }
  std::memcpy(target, data, size);
  GlobalUnlock(memory);
  if (!OpenClipboardFor(owner)) {
    GlobalFree(memory);
    return false;
  }
  EmptyClipboard();
  // Once placed, the memory belongs to the clipboard.
  const bool placed = SetClipboardData(format, memory) != nullptr;
  CloseClipboard();
  if (!placed) GlobalFree(memory);
  return placed;
}

}  // namespace

std::string PackedDib(const QrImage& image) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = image.width;
  header.biHeight = image.height;  // bottom-up, as every reader of the clipboard takes it
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
  header.biSizeImage = static_cast<DWORD>(rowBytes * static_cast<std::size_t>(image.height));
  std::string dib(sizeof header + header.biSizeImage, '\0');
  std::memcpy(dib.data(), &header, sizeof header);
  for (int y = 0; y < image.height; ++y) {
    char* row =
        dib.data() + sizeof header + rowBytes * static_cast<std::size_t>(image.height - 1 - y);
    for (int x = 0; x < image.width; ++x) {
      const auto grey =
          static_cast<char>(image.pixels[static_cast<std::size_t>(y) * image.width + x]);
      row[x * 4] = grey;
      row[x * 4 + 1] = grey;
      row[x * 4 + 2] = grey;
    }
  }
  return dib;
}

bool CopyTextToClipboard(HWND owner, std::wstring_view text) {
  const std::wstring terminated(text);
  return PutOnClipboard(owner, CF_UNICODETEXT, terminated.c_str(),
                        (terminated.size() + 1) * sizeof(wchar_t));
}

bool CopyDibToClipboard(HWND owner, const std::string& dib) {
  return PutOnClipboard(owner, CF_DIB, dib.data(), dib.size());
}

}  // namespace brevimo::winui
