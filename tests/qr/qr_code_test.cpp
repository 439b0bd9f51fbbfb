#include "qr/qr_code.h"

#include <gtest/gtest.h>

#include <string>

namespace brevimo {
namespace {

TEST(QrForLink, IsLevelMWithoutRaisingIt) {
  // Version 1 holds 14 bytes at level M (a boosted level would still fit 1 for fewer).
  auto code = QrForLink("https://a.b/cd");
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->Size(), 21);
  EXPECT_EQ(code->SizeWithQuietZone(), 29);
  EXPECT_TRUE(code->Dark(0, 0));  // finder pattern corner
  EXPECT_FALSE(code->Dark(-1, 0));
  EXPECT_FALSE(code->Dark(21, 0));
}

TEST(QrForLink, RefusesWhatVersion40CannotHold) {
  EXPECT_TRUE(QrForLink(std::string(2331, 'a') + "\x80").has_value() == false);
  auto longest = QrForLink("h" + std::string(2330, '\xe4'));
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->Size(), 177);
  auto tooLong = QrForLink(std::string(2332, '\xe4'));
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().kind, QrErrorKind::kTooLong);
  EXPECT_NE(tooLong.error().message.find("2332 bytes"), std::string::npos);
}

TEST(DrawQr, HasTheQuietZoneAndWholeModules) {
  auto code = QrForLink("https://a.b/cd");
  ASSERT_TRUE(code.has_value());
  for (int scale : {1, 4, 8}) {
    SCOPED_TRACE(scale);
    const QrImage image = DrawQr(*code, scale);
    const int s = std::max(scale, kMinPixelsPerModule);
    ASSERT_EQ(image.width, 29 * s);
    ASSERT_EQ(image.height, image.width);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const bool dark = code->Dark(x / s - kQuietZone, y / s - kQuietZone);
        ASSERT_EQ(image.pixels[y * image.width + x], dark ? 0 : 255) << x << "," << y;
      }
    }
  }
}

TEST(HalfBlockText, ReadsBackToTheModules) {
  auto code = QrForLink("https://a.b/cd?x=1&y=%E4");
  ASSERT_TRUE(code.has_value());
  const std::string text = HalfBlockText(*code);
  // Back from the text: each line between the colour codes is a row of cells of two modules.
  const std::string_view kOn = "\x1b[30;107m";
  const std::string_view kOff = "\x1b[0m\n";
  int row = -kQuietZone;
  std::size_t at = 0;
  while (at < text.size()) {
    ASSERT_EQ(text.compare(at, kOn.size(), kOn), 0);
    at += kOn.size();
    const std::size_t end = text.find(kOff, at);
    ASSERT_NE(end, std::string::npos);
    int x = -kQuietZone;
    while (at < end) {
      bool top = false, bottom = false;
      if (text[at] == ' ') {
        at += 1;
      } else {
        const std::string cell = text.substr(at, 3);
        top = cell == "\u2588" || cell == "\u2580";
        bottom = cell == "\u2588" || cell == "\u2584";
        ASSERT_TRUE(top || bottom) << cell;
        at += 3;
      }
      EXPECT_EQ(top, code->Dark(x, row)) << x << "," << row;
      EXPECT_EQ(bottom, code->Dark(x, row + 1)) << x << "," << row + 1;
      ++x;
    }
    EXPECT_EQ(x, code->Size() + kQuietZone);
    at = end + kOff.size();
    row += 2;
  }
  EXPECT_GE(row, code->Size() + kQuietZone);
}

TEST(ScreenPixelsPerModule, ScalesWithTheScreenWithinTheSpace) {
  EXPECT_EQ(ScreenPixelsPerModule(29, 1.0, 400), 4);
  EXPECT_EQ(ScreenPixelsPerModule(29, 2.0, 400), 8);
  EXPECT_EQ(ScreenPixelsPerModule(29, 1.5, 400), 6);
  EXPECT_EQ(ScreenPixelsPerModule(185, 2.0, 400), 4);  // never below 4, even past the space
  EXPECT_EQ(ScreenPixelsPerModule(185, 3.0, 1000), 5);
}

}  // namespace
}  // namespace brevimo
