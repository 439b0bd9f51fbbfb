// Code page conversions on any bytes: nothing crashes, every conversion yields well-formed
// output, and text that came from code page 936 survives the round trip through UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/codepage.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      unsigned char t = s[i + k];
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string utf8 = brevimo::Cp936ToUtf8(bytes);
  Check(IsUtf8(utf8));
  const std::string back = brevimo::Utf8ToCp936(utf8);
  // Whatever decoded without a replacement character encodes back to the very same bytes.
  if (utf8.find("\xEF\xBF\xBD") == std::string::npos) Check(back == bytes);

  const std::string cp936 = brevimo::Utf8ToCp936(bytes);
  Check(IsUtf8(brevimo::Cp936ToUtf8(cp936)));

  const std::string ansi = brevimo::Utf8ToAnsi(bytes);
  Check(ansi.find('\0') == std::string::npos);
  Check(ansi == brevimo::Utf8ToAnsi(bytes.substr(0, bytes.find('\0'))));
  return 0;
}
