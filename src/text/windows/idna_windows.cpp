// HostToAscii's library on Windows: IdnToAscii (kernel32), which since Windows 8 maps by UTS #46
// and converts each label that is not ASCII to Punycode.
//
// IdnToAscii is called without IDN_USE_STD3_ASCII_RULES, and the rule for host names is checked
// around it instead: Wine's IdnToAscii applies that flag's letters-digits-hyphen test to every
// character, so that it refuses every host that is not ASCII, where Windows tests only the ASCII
// ones. The ASCII characters are checked on the ASCII form (text/idna.cpp), which keeps them as
// they are; a hyphen at either end of a label that Punycode hides ("-例子" becomes
// "xn----lb7ap09a") is checked here, on the form IdnToNameprepUnicode maps the host to.
#include <windows.h>

#include <string>

#include "idna_platform.h"

namespace brevimo::platform {
namespace {

// A host name has at most 255 characters, in its ASCII form as mapped.
constexpr int kMaxWide = 256;

bool IsDot(wchar_t c) { return c == L'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

// A label of the mapped host begins or ends with a hyphen.
bool HasHyphenAtALabelsEnd(const wchar_t* mapped, int length) {
  for (int i = 0; i < length; ++i) {
    if (mapped[i] != L'-') continue;
    const bool first = i == 0 || IsDot(mapped[i - 1]);
    const bool last = i + 1 == length || IsDot(mapped[i + 1]);
    if (first || last) return true;
  }
  return false;
}

std::unexpected<std::string> Refused(const char* function) {
  return std::unexpected(std::string(function) + " refused it (error " +
                         std::to_string(GetLastError()) + ")");
}

}  // namespace

std::expected<std::string, std::string> HostToAsciiByLibrary(std::string_view host) {
  const int length = static_cast<int>(host.size());
  const int wideLength =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host.data(), length, nullptr, 0);
  if (wideLength <= 0) return std::unexpected("not UTF-8");
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host.data(), length, wide.data(), wideLength);

  wchar_t mapped[kMaxWide];
  const int mappedLength = IdnToNameprepUnicode(0, wide.data(), wideLength, mapped, kMaxWide);
  if (mappedLength <= 0) return Refused("IdnToNameprepUnicode");
  if (HasHyphenAtALabelsEnd(mapped, mappedLength)) {
    return std::unexpected("a label begins or ends with '-'");
  }

  wchar_t ascii[kMaxWide];
  const int asciiLength = IdnToAscii(0, wide.data(), wideLength, ascii, kMaxWide);
  if (asciiLength <= 0) return Refused("IdnToAscii");
  std::string out;
  out.reserve(static_cast<std::size_t>(asciiLength));
  for (int i = 0; i < asciiLength; ++i) {
    if (ascii[i] >= 0x80) return std::unexpected("IdnToAscii gave a character outside ASCII");
    out += static_cast<char>(ascii[i]);
  }
  return out;
}

}  // namespace brevimo::platform
