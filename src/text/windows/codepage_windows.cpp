// Code page 936 conversion on Win32.
//
// The conversion itself never calls the system per text: two tables are filled once per process
// from MultiByteToWideChar / WideCharToMultiByte on code page 936, character by character, and
// the texts are then converted with the same replacement rules as the iconv build:
// - Decoding: 0x00-0x7F are ASCII and 0x80 is the euro sign U+20AC. A lead byte 0x81-0xFE with
//   a trail byte 0x40-0x7E or 0x80-0xFE is one double-byte character; without a mapping it
//   becomes one U+FFFD. Every other byte (0xFF, a lead byte at the end or before a byte that
//   cannot trail) becomes U+FFFD by itself, so an ASCII byte after a broken lead byte is kept.
// - Encoding: each maximal ill-formed UTF-8 subpart becomes one "?" (text/utf8.h), as
//   does each character outside the table (anything beyond the Basic Multilingual Plane, and
//   every character the system would only give a best-fit or default character for).
// Filling the tables character by character with MB_ERR_INVALID_CHARS and WC_NO_BEST_FIT_CHARS
// keeps the system's default-character and best-fit behaviour out of the result (without them
// Wine turns 0xFF into U+F8F5 and "\x81" "0" into one "?", swallowing the "0"). 0x80 <-> U+20AC
// is set here whatever the system table says, as it is in glibc's CP936.
// The system table also maps GBK's user-defined areas (AAA1-AFFE, F8A1-FEFE, A140-A7A0 and a few
// codes in A1-A9, D7 and FE) to the Private Use Area U+E000-U+E864, 2149 codes in all; glibc's
// CP936 maps none of them. Those pairs are left out of both tables, so that both builds give the
// same bytes for every input.
// If the system has no code page 936, only ASCII is converted: the rest becomes "?" or U+FFFD.
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>

#include "text/codepage.h"
#include "text/utf8.h"

namespace brevimo {
namespace {

using Byte = unsigned char;

constexpr UINT kCodePage = 936;
constexpr char32_t kEuro = 0x20AC;
constexpr Byte kEuroByte = 0x80;
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The Private Use Area, where code page 936's user-defined codes would land.
constexpr bool IsPrivateUse(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }
constexpr bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

constexpr bool IsLeadByte(Byte b) { return b >= 0x81 && b <= 0xFE; }
constexpr bool IsTrailByte(Byte b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }

constexpr int kTrailCount = 0xFE - 0x40 + 1;  // trail slots per lead byte, 0x7F included
constexpr int DoubleByteIndex(Byte lead, Byte trail) {
  return (lead - 0x81) * kTrailCount + (trail - 0x40);
}

struct Tables {
  // UTF-16 code unit of each double-byte code; 0 where the code has no mapping.
  std::array<char16_t, 126 * kTrailCount> decode{};
  // CP936 form of each BMP character: 0 for none, a value below 0x100 for one byte, else the
  // lead byte in the high and the trail byte in the low eight bits.
  std::array<std::uint16_t, 0x10000> encode{};
};

void FillDecodeTable(Tables& t) {
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const char code[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      wchar_t wide[2] = {};
      const int n = MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, code, 2, wide, 2);
      // One BMP character, not a surrogate half (CP936 has nothing beyond the BMP).
      if (n == 1 && wide[0] != 0 && !IsSurrogate(wide[0]) && !IsPrivateUse(wide[0])) {
        t.decode[DoubleByteIndex(static_cast<Byte>(lead), static_cast<Byte>(trail))] =
            static_cast<char16_t>(wide[0]);
      }
    }
  }
}

void FillEncodeTable(Tables& t) {
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
    if (IsSurrogate(c) || IsPrivateUse(c)) continue;
    const wchar_t wide = static_cast<wchar_t>(c);
    char out[4] = {};
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, &wide, 1, out, sizeof out,
                                      nullptr, &usedDefault);
    if (usedDefault) continue;
    const Byte b0 = static_cast<Byte>(out[0]);
    const Byte b1 = static_cast<Byte>(out[1]);
    // Only well-shaped double-byte codes; single bytes other than the euro sign (set below) are
    // ASCII, which only ASCII characters map to.
    if (n == 2 && IsLeadByte(b0) && IsTrailByte(b1)) t.encode[c] = (b0 << 8) | b1;
  }
}

const Tables& GetTables() {
  static const std::unique_ptr<Tables> tables = [] {
    auto t = std::make_unique<Tables>();
    if (IsValidCodePage(kCodePage)) {
      FillDecodeTable(*t);
      FillEncodeTable(*t);
      t->encode[kEuro] = kEuroByte;
    }
    return t;
  }();
  return *tables;
}

}  // namespace

std::string Utf8ToCp936(std::string_view utf8) {
  const Tables& tables = GetTables();
  const std::size_t n = utf8.size();
  std::string out;
  out.reserve(n);  // never more output than input
  for (std::size_t i = 0; i < n;) {
    const utf8::Sequence seq = utf8::Decode(utf8, i);
    if (seq.valid && seq.length == 1) {
      out += utf8[i];
    } else if (!seq.valid || seq.length == 4) {
      out += '?';  // an ill-formed piece, or a character beyond the BMP
    } else {
      const std::uint16_t code = tables.encode[seq.codePoint];
      if (code == 0) {
        out += '?';
      } else if (code < 0x100) {
        out += static_cast<char>(code);
      } else {
        out += static_cast<char>(code >> 8);
        out += static_cast<char>(code & 0xFF);
      }
    }
    i += seq.length;
  }
  return out;
}

std::string Cp936ToUtf8(std::string_view cp936) {
  const Tables& tables = GetTables();
  const bool haveCodePage = tables.encode[kEuro] != 0;
  const auto* data = reinterpret_cast<const Byte*>(cp936.data());
  const std::size_t n = cp936.size();
  std::string out;
  out.reserve(n + n / 2);
  for (std::size_t i = 0; i < n;) {
    const Byte b = data[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if (b == kEuroByte && haveCodePage) {
      utf8::Append(out, kEuro);
      ++i;
    } else if (IsLeadByte(b) && i + 1 < n && IsTrailByte(data[i + 1])) {
      const char16_t c = tables.decode[DoubleByteIndex(b, data[i + 1])];
      if (c != 0) {
        utf8::Append(out, c);
      } else {
        out += kReplacement;  // a well-shaped double-byte code without a mapping
      }
      i += 2;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

std::string Utf8ToAnsi(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  // A converted text holds a zero byte only where its input did, and the input now stops before
  // the first one: nothing is left to cut.
  return Utf8ToCp936(text);
}

}  // namespace brevimo
