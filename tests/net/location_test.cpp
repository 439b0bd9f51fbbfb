// A redirect's Location resolved against the URL that answered it, every escape as written.
#include "net/location.h"

#include <gtest/gtest.h>

#include <string>

namespace brevimo {
namespace {

// An escape that stands for a delimiter stays one: "/a%2Fb" is not "/a/b", and "a%2F..%2Fb" is
// one segment, not a way up.
TEST(ResolvedLocation, KeepsEveryEscapeAndRemovesOnlyLiteralDotSegments) {
  const struct {
    const char* link;
    const char* location;
    std::string resolved;
  } cases[] = {
      {"http://s.example/x/y", "../z?q", "http://s.example/z?q"},
      {"http://s.example/x", "//other.example/a", "http://other.example/a"},
      {"http://s.example/x", "http://e.example/a%2Fb", "http://e.example/a%2Fb"},
      {"http://s.example/x", "/a%2Fb?c%2Fd", "http://s.example/a%2Fb?c%2Fd"},
      {"http://s.example/x", "http://e.example/a%2F..%2Fb", "http://e.example/a%2F..%2Fb"},
      {"http://s.example/x/y", "a%2F%2E%2E/b", "http://s.example/x/a%2F%2E%2E/b"},
      {"http://s.example/x/y/z", "../../a/./b/..", "http://s.example/a/"},
      {"http://s.example/x?q", "", "http://s.example/x?q"},
      {"http://s.example/x?q", "#f", "http://s.example/x?q#f"},
      {"http://s.example", "a", "http://s.example/a"},
      {"https://s.example/x", "//e.example", "https://e.example"},
      {"http://s.example/x", " /a b\xE4 ", "http://s.example/a%20b%E4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolvedLocation(c.link, c.location), c.resolved) << c.link << " " << c.location;

  // After a host comes a port, a '/', '?' or '#' or the end: Boost.URL 1.81 takes what follows
  // an IP literal or a port's digits as a path that does not begin with '/'.
  for (const char* unreadable : {"http://[::1]x/", "http://h:1x/", "//h:80a"}) {
    EXPECT_FALSE(ResolvedLocation(unreadable, "/")) << unreadable;
    EXPECT_FALSE(ResolvedLocation("http://s.example/x", unreadable)) << unreadable;
  }
  EXPECT_FALSE(ResolvedLocation("ftp://s.example/x", "/"));
  EXPECT_FALSE(ResolvedLocation("/relative", "/"));
}

}  // namespace
}  // namespace brevimo
