// Which link a line of the output box holds, what "复制全部链接" copies, the menu's items and
// the file name the QR window suggests.
#include "window/link_actions.h"

#include <gtest/gtest.h>

namespace brevimo::window {
namespace {

TEST(LinkActions, ALineHoldsItsLinkWithoutTheWhiteSpaceAround) {
  constexpr std::string_view kBox =
      " http://s.test/a\r\n\r\n\thttp://t.test/中文 \nhttp://u.test/c";
  const struct {
    int line;
    std::optional<std::string> link;
  } cases[] = {
      {0, "http://s.test/a"}, {1, std::nullopt}, {2, "http://t.test/中文"},
      {3, "http://u.test/c"}, {4, std::nullopt}, {-1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkOnLine(kBox, c.line), c.link) << c.line;
  // Blank lines are skipped and the links joined by "\r\n", even where the box had "\n", with none
  // after the last.
  EXPECT_EQ(AllLinksText(kBox), "http://s.test/a\r\nhttp://t.test/中文\r\nhttp://u.test/c");
  EXPECT_EQ(AllLinksText(" \r\n\r\n"), "");
  EXPECT_EQ(LinkOnLine("", 0), std::nullopt);
}

TEST(LinkActions, TheMenuOffersTheFourItemsInOrder) {
  const auto items = LinkMenuItems();
  // Stops the test here on a wrong count, since the indexing below would run past the end.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].caption, "复制此链接");
  EXPECT_EQ(items[1].caption, "复制全部链接");
  EXPECT_EQ(items[2].caption, "在浏览器中打开");
  EXPECT_EQ(items[3].caption, "显示二维码…");
  EXPECT_TRUE(items[0].needsLink && items[2].needsLink && items[3].needsLink);
  // Copying all links reads the whole box, so it works from a blank line too.
  EXPECT_FALSE(items[1].needsLink);
}

TEST(LinkActions, TheSuggestedFileNameHoldsNothingAFileNameCannot) {
  // Each character a file name can't hold becomes "-", so >|" gives "---", and dashes and dots
  // left at the end go. With no host left, the name falls back to "qrcode".
  const struct {
    std::string_view link;
    std::string_view name;
  } cases[] = {
      {"https://is.gd/abc", "is.gd-abc.png"},
      {"http://s.test:8080/a?b=c&d=<e>|\"f\"*", "s.test-8080-a-b=c&d=-e---f.png"},
      {"http://t.test/中文/", "t.test-中文.png"},
      {"http://t.test/..", "t.test.png"},
      {"http://", "qrcode.png"},
      {"http://a.test/\x01\xff", "a.test.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(SuggestedQrFileName(c.link), c.name) << c.link;
  // Long links are cut at a character's boundary.
  const std::string name =
      SuggestedQrFileName("http://a.test/" + std::string(50, 'x') + std::string(30, 'y') +
                          "中文中文中文中文中文中文中文");
  // 100 bytes and ".png". "a.test-" and the 80 letters take 87, so four 3-byte characters fit (99)
  // and a fifth would not (102).
  EXPECT_LE(name.size(), 104u);
  EXPECT_TRUE(name.ends_with("中.png") || name.ends_with("文.png")) << name;
}

}  // namespace
}  // namespace brevimo::window
