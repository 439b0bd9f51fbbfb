#include "text/codepage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "text/utf8.h"

namespace brevimo {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Number of UTF-8 characters in a well-formed string.
std::size_t CountCharacters(const std::string& utf8) {
  std::size_t count = 0;
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

TEST(Codepage, EveryGbkCodeRoundTrips) {
  int mapped = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string code = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::string utf8 = Cp936ToUtf8(code);
      ASSERT_FALSE(utf8.empty()) << std::hex << lead << ' ' << trail;
      if (utf8.find(kReplacement) != std::string::npos) {
        EXPECT_EQ(utf8, kReplacement) << "an unmapped code is one replacement character";
        continue;
      }
      ASSERT_EQ(CountCharacters(utf8), 1u) << std::hex << lead << ' ' << trail;
      ASSERT_EQ(Utf8ToCp936(utf8), code) << std::hex << lead << ' ' << trail;
      ++mapped;
    }
  }
  // GBK maps 21,886 codes (the two-byte ones are all but the euro sign at 0x80).
  EXPECT_GE(mapped, 21000);
}

// FNV-1a over a text: a fingerprint of a whole conversion table in one number.
std::uint64_t Fingerprint(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3u;
  return hash;
}

std::string Utf8Of(char32_t c) {
  std::string out;
  utf8::Append(out, c);
  return out;
}

// Both directions for every single byte 0x80-0xFF, every double-byte code and every BMP
// character outside the surrogates, one answer per line. The Linux (iconv) and Windows (Win32)
// builds must give this very text: the fingerprint below was taken on Linux and holds under Wine.
// The Windows system table also maps GBK's user-defined areas to the Private Use Area (2149
// codes); those stay unmapped on both, as glibc has them.
TEST(Codepage, WholeTableIsTheSameOnEveryPlatform) {
  std::string decoded;
  int unmappedCodes = 0;
  for (int b = 0x80; b <= 0xFF; ++b)
    decoded += Cp936ToUtf8(std::string(1, static_cast<char>(b))) + '\n';
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string code = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::string utf8 = Cp936ToUtf8(code);
      unmappedCodes += utf8 == kReplacement;
      decoded += utf8 + '\n';
    }
  }
  std::string encoded;
  int unrepresentable = 0;
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string cp936 = Utf8ToCp936(Utf8Of(c));
    unrepresentable += cp936 == "?";
    encoded += cp936 + '\n';
  }
  EXPECT_EQ(unmappedCodes, 2149);  // exactly the user-defined areas
  EXPECT_EQ(unrepresentable, 41568);
  EXPECT_EQ(Fingerprint(decoded), 357271377943987138u);
  EXPECT_EQ(Fingerprint(encoded), 15141337136033645435u);
}

TEST(Codepage, Table) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string cp936;
  };
  const std::vector<Case> cases = {
      {"ASCII", "http://a.example/?q=1", "http://a.example/?q=1"},
      {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},  // 中文
      {"euro sign", "\xE2\x82\xAC", "\x80"},
      {"ideographic space", "\xE3\x80\x80", "\xA1\xA1"},
      {"embedded zero byte", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToCp936(c.utf8), c.cp936) << c.name;
    EXPECT_EQ(Cp936ToUtf8(c.cp936), c.utf8) << c.name;
  }
}

TEST(Codepage, UnrepresentableAndInvalidUtf8BecomeQuestionMarks) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"emoji, only in GB18030's four-byte form",
       "a\xF0\x9F\x98\x80"
       "b",
       "a?b"},
      {"character outside GBK", "\xE0\xB8\x81", "?"},  // THAI CHARACTER KO KAI
      {"lone continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"overlong three-byte form", "\xE0\x80\xAF", "???"},
      {"truncated sequence",
       "\xE4\xB8"
       "a",
       "?a"},
      {"truncated at the end", "a\xE4\xB8", "a?"},
      {"surrogate half", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"invalid byte", "\xFF", "?"},
      {"private use character", "\xEE\x80\x80", "?"},  // U+E000
      {"good character after a bad one", "\xC3\xE4\xB8\xAD", "?\xD6\xD0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToCp936(c.utf8), c.expected) << c.name;
  }
}

TEST(Codepage, InvalidCp936BecomesReplacementCharacter) {
  struct Case {
    const char* name;
    std::string cp936;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"byte 0xFF",
       "a\xFF"
       "b",
       "a" + kReplacement + "b"},
      {"lead byte at the end", "a\x81", "a" + kReplacement},
      {"lead byte before a byte that cannot trail",
       "\x81\x30"
       "a",
       kReplacement + "0a"},
      {"lead byte before a line feed", "\xD6\n", kReplacement + "\n"},
      {"two-byte code without a mapping",
       "\xA2\xE3"
       "a",
       kReplacement + "a"},
      {"user-defined areas", "\xAA\xA1\xFE\x50\xA1\x40",
       kReplacement + kReplacement + kReplacement},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp936ToUtf8(c.cp936), c.expected) << c.name;
  }
}

TEST(Utf8ToAnsi, StopsAtZeroAndConverts) {
  EXPECT_EQ(Utf8ToAnsi(""), "");
  EXPECT_EQ(Utf8ToAnsi(std::string("\0abc", 4)), "");
  EXPECT_EQ(Utf8ToAnsi(std::string("\xE4\xB8\xAD\0\xE6\x96\x87", 7)), "\xD6\xD0");
  EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC"), "\xD6\xD0\xCE\xC4 \x80");
  EXPECT_EQ(Utf8ToAnsi("\xF0\x9F\x98\x80"), "?");
}

TEST(Codepage, ConvertsOnSeveralThreadsAtOnce) {
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::string cp936 = "\xD6\xD0\xCE\xC4\x80?";
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (Utf8ToCp936(utf8) != cp936) ++failures[t];
        if (Cp936ToUtf8("\xD6\xD0\xCE\xC4\x80") != utf8.substr(0, 9)) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace brevimo
