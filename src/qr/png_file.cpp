// PNG files through stb_image_write, its deflate step done by zlib.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "qr/qr_code.h"

namespace {

// stb_image_write's hook for its compressor: a malloc'd zlib stream, as stb frees it with
// STBIW_FREE.
unsigned char* ZlibCompress(unsigned char* data, int length, int* outLength, int quality) {
  uLongf size = compressBound(static_cast<uLong>(length));
  auto* out = static_cast<unsigned char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  if (compress2(out, &size, data, static_cast<uLong>(length), Z_BEST_SPEED) != Z_OK) {
    std::free(out);
    return nullptr;
  }
  *outLength = static_cast<int>(size);
  return out;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS ZlibCompress
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// Every row filtered with "Up": a code's rows repeat pixelsPerModule times, and those repeats
// become zero rows that deflate to almost nothing, without trying five filters per row.
[[maybe_unused]] const bool kUpFilter = (stbi_write_force_png_filter = 2, true);

}  // namespace

namespace brevimo {

std::string PngFile(const QrImage& image) {
  std::string bytes;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
      },
      &bytes, image.width, image.height, 1, image.pixels.data(), image.width);
  return bytes;
}

}  // namespace brevimo
