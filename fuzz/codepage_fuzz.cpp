// Code page conversions on any bytes: nothing crashes, every conversion yields well-formed
// output, and text that came from code page 936 survives the round trip through UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/codepage.h"
#include "text/utf8.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string utf8 = brevimo::Cp936ToUtf8(bytes);
  Check(brevimo::utf8::IsValid(utf8));
  const std::string back = brevimo::Utf8ToCp936(utf8);
  // Whatever decoded without a replacement character encodes back to the very same bytes.
  if (utf8.find("\xEF\xBF\xBD") == std::string::npos) Check(back == bytes);

  const std::string cp936 = brevimo::Utf8ToCp936(bytes);
  Check(brevimo::utf8::IsValid(brevimo::Cp936ToUtf8(cp936)));

  const std::string ansi = brevimo::Utf8ToAnsi(bytes);
  Check(ansi.find('\0') == std::string::npos);
  Check(ansi == brevimo::Utf8ToAnsi(bytes.substr(0, bytes.find('\0'))));
  return 0;
}
