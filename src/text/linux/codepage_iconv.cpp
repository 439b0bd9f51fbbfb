// Code page 936 conversion on glibc iconv.
//
// glibc's "CP936" converter is GBK with the euro sign at 0x80 in both directions; it stops with
// EILSEQ at every byte sequence it cannot take. The replacement rules are applied around it:
// - UTF-8 input is checked here first (well-formed sequences as Unicode defines them). Each
//   maximal ill-formed subpart (an overlong or surrogate lead, a lone continuation byte, a
//   truncated sequence) becomes one "?"; each well-formed run goes to iconv, and a character
//   that CP936 cannot represent (for example anything that would need GB18030's four-byte form,
//   such as an emoji) becomes one "?".
// - CP936 input that iconv rejects becomes U+FFFD: two bytes when they have the shape of a
//   double-byte character (lead 0x81-0xFE, trail 0x40-0x7E or 0x80-0xFE) but no mapping, else
//   one byte, so an ASCII byte after a broken lead byte is never swallowed.
// Each thread keeps one converter per direction (iconv_t is not safe to share between threads).
// ASCII text, the same bytes in both, is handed back without iconv: most links and lines are.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "text/bytes.h"
#include "text/codepage.h"
#include "text/utf8.h"

namespace brevimo {
namespace {

using Byte = unsigned char;

// Owns one iconv_t; invalid when the converter is not available on this system.
class IconvConverter {
 public:
  IconvConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~IconvConverter() {
    if (valid()) iconv_close(cd_);
  }
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

IconvConverter& Utf8ToCp936Converter() {
  thread_local IconvConverter converter("CP936", "UTF-8");
  return converter;
}

IconvConverter& Cp936ToUtf8Converter() {
  thread_local IconvConverter converter("UTF-8", "CP936");
  return converter;
}

// The output grows by at most this much per iconv call. Sizing it for the worst case at once
// would zero-fill, and so make resident, that worst case: for CP936 to UTF-8 three times the
// input, 192 MiB for a capped 64 MiB answer.
constexpr std::size_t kOutputStep = std::size_t{64} << 10;

// Runs `cd` over [in, in + length), appending to `out`; `maxGrowth` is the most output bytes one
// input byte can give. On a sequence the converter rejects it calls onReject(rest, restLength),
// which appends a replacement and returns how many bytes to skip (at least 1).
template <typename OnReject>
void RunIconv(iconv_t cd, const char* in, std::size_t length, std::size_t maxGrowth,
              std::string& out, OnReject onReject) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  char* inPtr = const_cast<char*>(in);
  std::size_t inLeft = length;
  while (inLeft > 0) {
    const std::size_t used = out.size();
    out.resize(used + std::min(inLeft * maxGrowth, kOutputStep) + 16);
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    out.resize(static_cast<std::size_t>(outPtr - out.data()));
    if (rc != static_cast<std::size_t>(-1)) break;
    if (error == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut short by the end of the input.
    std::size_t skip = onReject(inPtr, inLeft);
    if (skip > inLeft) skip = inLeft;
    inPtr += skip;
    inLeft -= skip;
  }
}

std::optional<std::string> ConvertUtf8ToCp936(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);  // the same bytes in both, with no iconv call
  IconvConverter& converter = Utf8ToCp936Converter();
  if (!converter.valid()) return std::nullopt;

  const std::size_t n = utf8.size();
  std::string out;
  // Never more output than input (no CP936 character is longer than its UTF-8 form, and each "?"
  // stands for at least one byte), so the output is never reallocated.
  out.reserve(n + 16);
  auto unrepresentable = [](const char* rest, std::size_t restLength) {
    // The run handed to iconv is well formed, so this is one whole character.
    return utf8::Decode(std::string_view(rest, restLength)).length;
  };
  std::size_t i = 0;
  while (i < n) {
    std::size_t runEnd = i;
    utf8::Sequence seq{0, true};
    while (runEnd < n) {
      seq = utf8::Decode(utf8, runEnd);
      if (!seq.valid) break;
      runEnd += seq.length;
    }
    if (runEnd > i) {
      RunIconv(converter.get(), utf8.data() + i, runEnd - i, 1, out,
               [&](const char* rest, std::size_t restLength) {
                 out += '?';
                 return unrepresentable(rest, restLength);
               });
    }
    if (runEnd < n) {
      out += '?';  // one ill-formed subpart
      runEnd += seq.length;
    }
    i = runEnd;
  }
  return out;
}

}  // namespace

std::string Utf8ToCp936(std::string_view utf8) {
  if (std::optional<std::string> converted = ConvertUtf8ToCp936(utf8)) return std::move(*converted);
  // Without a converter only ASCII can be carried over; every other character becomes "?".
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const utf8::Sequence seq = utf8::Decode(utf8, i);
    out += (seq.valid && seq.length == 1) ? utf8[i] : '?';
    i += seq.length;
  }
  return out;
}

std::string Cp936ToUtf8(std::string_view cp936) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  auto rejectLength = [](const char* rest, std::size_t restLength) -> std::size_t {
    const auto* b = reinterpret_cast<const Byte*>(rest);
    if (restLength >= 2 && b[0] >= 0x81 && b[0] <= 0xFE &&
        ((b[1] >= 0x40 && b[1] <= 0x7E) || (b[1] >= 0x80 && b[1] <= 0xFE))) {
      return 2;  // a well-shaped double-byte character without a mapping
    }
    return 1;
  };

  if (IsAscii(cp936)) return std::string(cp936);  // the same bytes in both, with no iconv call
  std::string out;
  out.reserve(cp936.size() + cp936.size() / 2);
  IconvConverter& converter = Cp936ToUtf8Converter();
  if (!converter.valid()) {
    // Without a converter only ASCII can be shown; every other character becomes U+FFFD.
    for (std::size_t i = 0; i < cp936.size();) {
      const auto b = static_cast<Byte>(cp936[i]);
      if (b < 0x80) {
        out += static_cast<char>(b);
        ++i;
      } else {
        out += kReplacement;
        i += rejectLength(cp936.data() + i, cp936.size() - i);
      }
    }
    return out;
  }
  RunIconv(converter.get(), cp936.data(), cp936.size(), 3, out,
           [&](const char* rest, std::size_t restLength) {
             out += kReplacement;
             return rejectLength(rest, restLength);
           });
  return out;
}

std::string Utf8ToAnsi(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return {};
  std::optional<std::string> converted = ConvertUtf8ToCp936(text);
  if (!converted) return {};
  converted->resize(std::min(converted->size(), converted->find('\0')));
  return std::move(*converted);
}

}  // namespace brevimo
