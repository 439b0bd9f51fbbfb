#include "text/bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace brevimo {
namespace {

// Plain references, written from the ASCII table rather than from the helpers' own arithmetic.
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";

bool In(std::string_view set, int byte) {
  return set.find(static_cast<char>(byte)) != std::string_view::npos;
}

char ReferenceLower(int byte) {
  const std::size_t at = kUpper.find(static_cast<char>(byte));
  return at == std::string_view::npos ? static_cast<char>(byte) : kLower[at];
}

TEST(Bytes, ClassesAndFoldingMatchTheAsciiTableForEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    SCOPED_TRACE(byte);
    EXPECT_EQ(IsControlByte(c), byte < 32 || byte == 127);
    EXPECT_EQ(IsAsciiDigit(c), In(kDigits, byte));
    EXPECT_EQ(IsAsciiUpper(c), In(kUpper, byte));
    EXPECT_EQ(IsAsciiLetter(c), In(kUpper, byte) || In(kLower, byte));
    EXPECT_EQ(IsAsciiAlnum(c), In(kUpper, byte) || In(kLower, byte) || In(kDigits, byte));
    EXPECT_EQ(AsciiLower(c), ReferenceLower(byte));
    EXPECT_EQ(HasControlByte(std::string("ab") + c), IsControlByte(c));

    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(byte));
    std::string upper, lower;
    AppendHexByte(upper, static_cast<unsigned char>(byte));
    AppendHexByte(lower, static_cast<unsigned char>(byte), kLowerHexDigits);
    EXPECT_EQ(upper, hex);
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(byte));
    EXPECT_EQ(lower, hex);

    const int digit = In(kDigits, byte)    ? byte - '0'
                      : In("abcdef", byte) ? byte - 'a' + 10
                      : In("ABCDEF", byte) ? byte - 'A' + 10
                                           : -1;
    EXPECT_EQ(HexDigitValue(c), digit);
  }
}

TEST(Bytes, CaseInsensitiveComparisonFoldsAsciiOnly) {
  // Every pair of bytes: equal ignoring case exactly when their reference folds are equal.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string x(1, static_cast<char>(a)), y(1, static_cast<char>(b));
      ASSERT_EQ(EqualsIgnoringCase(x, y), ReferenceLower(a) == ReferenceLower(b)) << a << ' ' << b;
    }
  }
  EXPECT_TRUE(EqualsIgnoringCase("Content-TYPE", "content-type"));
  EXPECT_FALSE(EqualsIgnoringCase("content-type", "content-typ"));
  EXPECT_FALSE(EqualsIgnoringCase("\xC3\x89", "\xC3\xA9"));  // É and é: not ASCII, not folded

  EXPECT_TRUE(StartsWithIgnoringCase("HTTPS://x", "https://"));
  EXPECT_TRUE(StartsWithIgnoringCase("https://x", "HTTPS://"));
  EXPECT_FALSE(StartsWithIgnoringCase("http", "https"));
  EXPECT_TRUE(StartsWithIgnoringCase("", ""));
  EXPECT_EQ(AsciiLowered("MiXeD \xC4\xD0 Case"), "mixed \xC4\xD0 case");
}

TEST(Bytes, TrimmingTakesOnlyTheGivenBytesFromTheEnds) {
  EXPECT_EQ(TrimAsciiWhiteSpace(" \t\r\n a b \n"), "a b");
  EXPECT_EQ(TrimAsciiWhiteSpace(" \t \r\n"), "");
  EXPECT_EQ(TrimAsciiWhiteSpace(""), "");
  EXPECT_EQ(TrimAsciiWhiteSpace("\fx\v"), "\fx\v");  // form feed and vertical tab stay
  EXPECT_EQ(TrimBytes("\fx\v", " \f\v"), "x");
  EXPECT_EQ(TrimBytes("xyx", "x"), "y");
  // No byte outside the set is ever taken, whatever its value.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string inner(1, static_cast<char>(byte));
    const bool white = In(" \t\r\n", byte);
    EXPECT_EQ(TrimAsciiWhiteSpace(" " + inner + " "), white ? "" : inner) << byte;
  }
}

}  // namespace
}  // namespace brevimo
