// Byte-text operations with the double-byte character rule.
//
// FindText finds candidates with glibc's memmem (with ignore-case: memchr on a byte of the needle
// that is no letter, or a plain folded scan) and then decides locally whether a candidate stands on
// a character start as counted from the scan's beginning. The decision rests on one fact: the byte
// right after a byte below 0x80 always starts a character (that low byte is either a character of
// its own or the trail of a double-byte character). So a candidate q is a start iff the run of
// bytes >= 0x80 directly in front of it has even length, measured back to the last byte below 0x80
// or to a position that is known to be a start. The known start moves forward with every rejected
// candidate, so the backward walks of one search never overlap and a search stays linear.
#include "text/text_ops.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/bytes.h"

namespace brevimo {
namespace {

using Byte = unsigned char;

int ClampToInt(std::size_t n) {
  return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

constexpr std::array<Byte, 256> MakeFoldTable() {
  std::array<Byte, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = static_cast<Byte>(AsciiLower(static_cast<char>(c)));
  }
  return table;
}
constexpr std::array<Byte, 256> kFold = MakeFoldTable();

bool IsLetterByte(Byte c) { return IsAsciiLetter(static_cast<char>(c)); }

// Index of the last byte below 0x80 in [from, to), or `from - 1` when every byte there is 0x80 or
// above. Sixteen bytes per step where SSE2 is available: real code page 936 text runs for long
// stretches without a single byte below 0x80.
std::ptrdiff_t LastLowByte(const Byte* data, std::ptrdiff_t from, std::ptrdiff_t to) {
  std::ptrdiff_t i = to;
#if defined(__SSE2__)
  while (i - from >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 16));
    unsigned high = static_cast<unsigned>(_mm_movemask_epi8(chunk));  // bit set: byte >= 0x80
    unsigned low = ~high & 0xFFFFu;
    if (low != 0) return i - 16 + (31 - __builtin_clz(low));
    i -= 16;
  }
#endif
  while (i > from) {
    --i;
    if (data[i] < 0x80) return i;
  }
  return from - 1;
}

// Whether q starts a character when characters are counted from `knownStart` (a position known
// to be a character start, knownStart <= q).
bool IsCharacterStart(const Byte* data, std::ptrdiff_t knownStart, std::ptrdiff_t q) {
  std::ptrdiff_t low = LastLowByte(data, knownStart, q);
  std::ptrdiff_t runStart = low < knownStart ? knownStart : low + 1;
  return ((q - runStart) & 1) == 0;
}

// The first occurrence of needle[0, m) in hay[0, n), m >= 1; nullptr if none. glibc's memmem
// where there is one; Windows' C runtime has none, and std::string_view::find (memchr on the
// first byte, then a compare) serves there.
const Byte* FindBytes(const Byte* hay, std::ptrdiff_t n, const Byte* needle, std::ptrdiff_t m) {
#if defined(_WIN32)
  const std::string_view h(reinterpret_cast<const char*>(hay), static_cast<std::size_t>(n));
  const std::size_t at =
      h.find(reinterpret_cast<const char*>(needle), 0, static_cast<std::size_t>(m));
  return at == std::string_view::npos ? nullptr : hay + at;
#else
  return static_cast<const Byte*>(
      memmem(hay, static_cast<std::size_t>(n), needle, static_cast<std::size_t>(m)));
#endif
}

// Finds the first candidate position >= p whose m bytes match the needle (exactly, or with the
// ASCII letters folded), without regard to character starts; -1 when none remains. Each call
// scans forward from p only, so the candidates of one search cost one pass over the text.
class CandidateFinder {
 public:
  CandidateFinder(const Byte* hay, std::ptrdiff_t n, const Byte* needle, std::ptrdiff_t m,
                  bool ignoreCase)
      : hay_(hay), n_(n), needle_(needle), m_(m) {
    if (!ignoreCase) return;
    // A needle without ASCII letters matches the same bytes either way: the exact path serves.
    // Otherwise a byte that is no letter matches only itself, so memchr can look for it; with a
    // needle made of letters only, every position is compared.
    const Byte* letter = std::find_if(needle, needle + m, IsLetterByte);
    if (letter == needle + m) return;
    mode_ = Mode::kFoldedScan;
    const Byte* anchor = std::find_if_not(needle, needle + m, IsLetterByte);
    if (anchor != needle + m) {
      mode_ = Mode::kFoldedAnchor;
      anchor_ = anchor - needle;
    }
  }

  std::ptrdiff_t Next(std::ptrdiff_t p) const {
    const std::ptrdiff_t last = n_ - m_;  // last position where the needle still fits
    if (p > last) return -1;
    switch (mode_) {
      case Mode::kExact: {
        const Byte* hit = FindBytes(hay_ + p, n_ - p, needle_, m_);
        return hit ? hit - hay_ : -1;
      }
      case Mode::kFoldedAnchor:
        while (p <= last) {
          const void* hit = std::memchr(hay_ + p + anchor_, needle_[anchor_],
                                        static_cast<std::size_t>(last - p + 1));
          if (!hit) return -1;
          const std::ptrdiff_t c = static_cast<const Byte*>(hit) - hay_ - anchor_;
          if (FoldedEqual(hay_ + c, needle_, m_)) return c;
          p = c + 1;
        }
        return -1;
      case Mode::kFoldedScan:
        for (const Byte first = kFold[needle_[0]]; p <= last; ++p) {
          if (kFold[hay_[p]] == first && FoldedEqual(hay_ + p + 1, needle_ + 1, m_ - 1)) return p;
        }
        return -1;
    }
    return -1;
  }

 private:
  enum class Mode { kExact, kFoldedAnchor, kFoldedScan };

  static bool FoldedEqual(const Byte* a, const Byte* b, std::ptrdiff_t len) {
    for (std::ptrdiff_t i = 0; i < len; ++i) {
      if (kFold[a[i]] != kFold[b[i]]) return false;
    }
    return true;
  }

  const Byte* hay_;
  std::ptrdiff_t n_;
  const Byte* needle_;
  std::ptrdiff_t m_;
  Mode mode_ = Mode::kExact;
  std::ptrdiff_t anchor_ = 0;  // index in the needle of a byte that is no letter
};

}  // namespace

int TextLength(std::string_view text) { return ClampToInt(text.size()); }

namespace {

// FindText, or with `doubleByte` false FindUtf8Text.
int Find(std::string_view haystack, std::string_view needle, int start, bool ignoreCase,
         bool doubleByte) {
  const auto n = static_cast<std::ptrdiff_t>(haystack.size());
  const auto m = static_cast<std::ptrdiff_t>(needle.size());
  const std::ptrdiff_t b = start < 1 ? 0 : static_cast<std::ptrdiff_t>(start) - 1;
  if (b >= n) return -1;
  if (m == 0) return 1;
  if (m > n - b) return -1;

  const auto* hay = reinterpret_cast<const Byte*>(haystack.data());
  CandidateFinder finder(hay, n, reinterpret_cast<const Byte*>(needle.data()), m, ignoreCase);
  std::ptrdiff_t knownStart = b;
  std::ptrdiff_t p = b;
  for (;;) {
    std::ptrdiff_t q = finder.Next(p);
    if (q < 0) return -1;
    if (!doubleByte || IsCharacterStart(hay, knownStart, q))
      return ClampToInt(static_cast<std::size_t>(q) + 1);
    // q is the trail byte of a double-byte character, so q + 1 starts the next character.
    knownStart = q + 1;
    p = q + 1;
  }
}

}  // namespace

int FindText(std::string_view haystack, std::string_view needle, int start, bool ignoreCase) {
  return Find(haystack, needle, start, ignoreCase, true);
}

int FindUtf8Text(std::string_view haystack, std::string_view needle, int start, bool ignoreCase) {
  return Find(haystack, needle, start, ignoreCase, false);
}

std::string MidText(std::string_view text, int start, int length) {
  if (start < 1 || length <= 0 || static_cast<std::size_t>(start) > text.size()) return {};
  return std::string(
      text.substr(static_cast<std::size_t>(start) - 1, static_cast<std::size_t>(length)));
}

std::string_view TrimSpacesView(std::string_view text) {
  const auto* data = reinterpret_cast<const Byte*>(text.data());
  const std::size_t n = text.size();
  auto spaceLength = [&](std::size_t i) -> std::size_t {
    if (data[i] == 0x20) return 1;
    if (data[i] == 0xA1 && i + 1 < n && data[i + 1] == 0xA1) return 2;
    return 0;
  };
  auto charLength = [&](std::size_t i) -> std::size_t {
    return (data[i] >= 0x80 && i + 1 < n) ? 2 : 1;
  };

  std::size_t first = 0;
  while (first < n) {
    std::size_t len = spaceLength(first);
    if (len == 0) break;
    first += len;
  }
  // Step through the characters from the first one kept; remember where the final run of
  // spaces begins.
  std::size_t end = n;
  bool inRun = false;
  for (std::size_t i = first; i < n;) {
    std::size_t len = spaceLength(i);
    if (len != 0) {
      if (!inRun) end = i;
      inRun = true;
    } else {
      len = charLength(i);
      inRun = false;
      end = n;
    }
    i += len;
  }
  return text.substr(first, end - first);
}

std::string TrimSpaces(std::string_view text) { return std::string(TrimSpacesView(text)); }

std::string_view TrimUtf8SpacesView(std::string_view text) {
  // In UTF-8 a character never ends inside another one: trimming from the end needs no walk
  // from the start.
  static constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
  for (;;) {
    if (text.starts_with(' ')) {
      text.remove_prefix(1);
    } else if (text.starts_with(kIdeographicSpace)) {
      text.remove_prefix(kIdeographicSpace.size());
    } else {
      break;
    }
  }
  for (;;) {
    if (text.ends_with(' ')) {
      text.remove_suffix(1);
    } else if (text.ends_with(kIdeographicSpace)) {
      text.remove_suffix(kIdeographicSpace.size());
    } else {
      return text;
    }
  }
}

}  // namespace brevimo
