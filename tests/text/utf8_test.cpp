#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace brevimo {
namespace {

// Each row: the text, the sequence Decode finds at its start. An ill-formed sequence is as long
// as its maximal subpart, so "\xE4\xB8" followed by "A" is one piece and "A" starts afresh.
TEST(Utf8, DecodeTakesOneSequenceOrTheMaximalIllFormedSubpart) {
  const struct {
    std::string text;
    std::size_t length;
    bool valid;
    char32_t codePoint;
  } cases[] = {
      {"A", 1, true, 0x41},
      {std::string(1, '\0'), 1, true, 0},
      {"\xC2\x80", 2, true, 0x80},
      {"\xDF\xBF", 2, true, 0x7FF},
      {"\xE0\xA0\x80", 3, true, 0x800},
      {"\xED\x9F\xBF", 3, true, 0xD7FF},
      {"\xEE\x80\x80", 3, true, 0xE000},
      {"\xEF\xBF\xBF", 3, true, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, true, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, true, 0x10FFFF},
      {"\xE4\xB8\xAD\xE6", 3, true, 0x4E2D},  // the next sequence does not matter
      {"\x80", 1, false, 0},                  // a continuation byte alone
      {"\xBF\xBF", 1, false, 0},
      {"\xC0\xAF", 1, false, 0},  // C0, C1: overlong leads
      {"\xC1\xBF", 1, false, 0},
      {"\xF5\x80\x80\x80", 1, false, 0},  // F5-FF begin nothing
      {"\xFF", 1, false, 0},
      {"\xC2", 1, false, 0},  // cut off by the end
      {"\xC2"
       "A",
       1, false, 0},
      {"\xE0\x80\x80", 1, false, 0},  // overlong: E0 takes A0-BF
      {"\xE0\xA0", 2, false, 0},
      {"\xE4\xB8"
       "A",
       2, false, 0},
      {"\xE4\xB8\xE4\xB8\xAD", 2, false, 0},
      {"\xED\xA0\x80", 1, false, 0},  // a surrogate: ED takes 80-9F
      {"\xED\x9F", 2, false, 0},
      {"\xF0\x8F\xBF\xBF", 1, false, 0},  // overlong: F0 takes 90-BF
      {"\xF0\x90\x80", 3, false, 0},
      {"\xF0\x90\x80"
       "A",
       3, false, 0},
      {"\xF4\x90\x80\x80", 1, false, 0},  // above U+10FFFF: F4 takes 80-8F
      {"\xF4\x8F\xBF", 3, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const utf8::Sequence sequence = utf8::Decode(c.text);
    EXPECT_EQ(sequence.length, c.length);
    EXPECT_EQ(sequence.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(sequence.codePoint, c.codePoint);
    }
    // The same sequence further into a text, where the text's end is not the sequence's.
    const utf8::Sequence inside = utf8::Decode("ab" + c.text, 2);
    EXPECT_EQ(inside.length, c.length);
    EXPECT_EQ(inside.valid, c.valid);
  }
}

TEST(Utf8, AppendWritesEachCodePointAsDecodeReadsIt) {
  const struct {
    char32_t codePoint;
    std::string bytes;
  } edges[] = {
      {0x0, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& e : edges) {
    SCOPED_TRACE(static_cast<unsigned long>(e.codePoint));
    std::string out = "x";
    utf8::Append(out, e.codePoint);
    EXPECT_EQ(out, "x" + e.bytes);
  }
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string out;
    utf8::Append(out, c);
    const utf8::Sequence sequence = utf8::Decode(out);
    ASSERT_TRUE(sequence.valid && sequence.length == out.size() && sequence.codePoint == c)
        << std::hex << static_cast<unsigned long>(c);
  }
  // A lone surrogate keeps the bytes of its position, which are not UTF-8.
  std::string surrogate;
  utf8::Append(surrogate, 0xD800);
  EXPECT_EQ(surrogate, "\xED\xA0\x80");
  EXPECT_FALSE(utf8::IsValid(surrogate));
}

TEST(Utf8, IsValidTakesWellFormedTextOnly) {
  for (const char* valid : {"", "abc", "中文", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(utf8::IsValid(valid)) << valid;
  }
  for (const char* invalid : {"\xFF", "\xC0\x80", "\xE0\x80\xAF", "\xED\xA0\x80",
                              "\xF4\x90\x80\x80", "\xE4\xB8", "a\x80"}) {
    EXPECT_FALSE(utf8::IsValid(invalid)) << invalid;
  }
}

TEST(Utf8, ReplaceIllFormedPutsOneQuestionMarkForEachPiece) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"http://短.example/😀", "http://短.example/😀"},
      {"a\xFF\xFEz", "a??z"},
      {"\xE4\xB8z\xE4\xB8", "?z?"},  // a truncated sequence is one piece
      {"\xED\xA0\x80中", "???中"},   // a surrogate's bytes are three
      {"\xF0\x9F\x98\x80\xC0\x80", "😀??"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    utf8::ReplaceIllFormed(text);
    EXPECT_EQ(text, c.expected) << c.text;
    EXPECT_TRUE(utf8::IsValid(text)) << c.text;
  }
}

TEST(Utf8, EscapeControlsShowsControlCharactersAsEscapes) {
  EXPECT_EQ(utf8::EscapeControls("a\x1b[31m\x07\x7f\t\r\n\xC2\x85\xC2\xA0中"),
            "a\\x1b[31m\\x07\\x7f\\x09\\x0d\\x0a\\u0085\xC2\xA0中");
  // Ill-formed bytes stay as they are, unless asked for; a C1 control after them is still one.
  const std::string mixed = "\t\xE4\xB8\xC2\x9B\xFF\xED\xA0\x80中";
  EXPECT_EQ(utf8::EscapeControls(mixed), "\\x09\xE4\xB8\\u009b\xFF\xED\xA0\x80中");
  EXPECT_EQ(utf8::EscapeControls(mixed, {.namedLineControls = true, .illFormedBytes = true}),
            "\\t\\xe4\\xb8\\u009b\\xff\\xed\\xa0\\x80中");
  // Bidirectional formatting characters: an override can make an address read as another.
  EXPECT_EQ(utf8::EscapeControls("a\u202Eb\u2066c\u2069\u200F\u061C\u202Ad\u2067\u200B"),
            "a\\u202eb\\u2066c\\u2069\\u200f\\u061c\\u202ad\\u2067\u200B");
}

}  // namespace
}  // namespace brevimo
