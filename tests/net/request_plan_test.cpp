// The request plan without sockets: what each input turns into, what is refused and why, the
// redirect hop, and the redirect address check.
#include "net/request_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "brevimo/version.h"
#include "support/error_text.h"

namespace brevimo {
namespace {

using test::ErrorText;

struct PlanCase {
  std::string url;
  std::string method;
  // Expected: the refusal's message, or else the parts.
  std::string refusal;
  std::string planMethod = {};
  std::string canonical = {};
  std::string host = {};
  std::string hostAddress = {};
  int port = 0;
  std::string pathAndQuery = {};
  std::string user = {};
  std::string password = {};
};

TEST(RequestPlanTest, UrlsAreCanonicalisedSplitOrRefused) {
  const std::string longHost(257, 'h');
  const std::vector<PlanCase> cases = {
      {"http://a.example/x?y=1#frag", "", "", "GET", "http://a.example/x?y=1", "a.example",
       "a.example", 80, "/x?y=1", "", ""},
      {" \t\r\nHTTPS://A.example:8443", "post", "", "POST", "https://A.example:8443/", "A.example",
       "A.example", 8443, "/", "", ""},
      {"http://u:p%40w@h.example:81/p", "get", "", "GET", "http://u:p%40w@h.example:81/p",
       "h.example", "h.example", 81, "/p", "u", "p%40w"},
      {"http://[::1]:8080/v6", "", "", "GET", "http://[::1]:8080/v6", "[::1]", "::1", 8080, "/v6",
       "", ""},
      {"http://h/a b?u=\xC4\xE3 %41%2f&t=100%", "", "", "GET",
       "http://h/a%20b?u=%C4%E3%20%41%2f&t=100%25", "h", "h", 80,
       "/a%20b?u=%C4%E3%20%41%2f&t=100%25", "", ""},
      {"http://h/{x}|\"<>^`\\[]", "delete", "", "DELETE",
       "http://h/%7Bx%7D%7C%22%3C%3E%5E%60%5C%5B%5D", "h", "h", 80,
       "/%7Bx%7D%7C%22%3C%3E%5E%60%5C%5B%5D", "", ""},
      {"http://h:/empty-port", "", "", "GET", "http://h/empty-port", "h", "h", 80, "/empty-port",
       "", ""},
      {"http://h/" + std::string(8191, 'p'), "", "", "GET", "", "h", "h", 80,
       "/" + std::string(8191, 'p'), "", ""},
      {"", "", "empty address"},
      {" \r\n", "", "empty address"},
      {"http://h/a\r\nX: 1", "", "control byte in the address"},
      {"http://h/a\x7F", "", "control byte in the address"},
      {"http://h/", "GET /x", "space or control byte in the method"},
      {"h.example/x", "", "not an http or https address"},
      {"ftp://h/", "", "not an http or https address"},
      {"http://[::1/", "", "address cannot be parsed"},
      {"http://h:99999/", "", "address cannot be parsed"},
      {"http:///path", "", "address cannot be parsed"},
      // Boost.URL 1.81 ends the port at its first non-digit and takes the rest as a path, which
      // after a host must begin with '/'.
      {"http://h:8080x/", "", "address cannot be parsed"},
      {"http://h:1)/p?q", "", "address cannot be parsed"},
      {"http://" + longHost + "/", "", "host name too long"},
      {"http://h/" + std::string(8192, 'p'), "",
       "address too long (over 8 KiB as the encoded path and query)"},
      {"http://h/" + std::string(8192, 'p'), "put",
       "address too long (over 8 KiB as the encoded path and query)"},
      {"http://" + std::string(129, 'u') + "@h/", "", "user name or password too long"},
      {"http://u:" + std::string(129, 'p') + "@h/", "", "user name or password too long"},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 60) + " " + c.method);
    HttpRequestInput input;
    input.url = c.url;
    input.method = c.method;
    const auto planned = PlanRequest(input);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(planned);
      EXPECT_EQ(planned.error().code, HttpErrorCode::kAddressRefused);
      EXPECT_EQ(planned.error().message, c.refusal);
      continue;
    }
    ASSERT_TRUE(planned) << planned.error().message;
    const RequestPlan& plan = *planned;
    EXPECT_EQ(plan.method, c.planMethod);
    if (!c.canonical.empty()) {
      EXPECT_EQ(plan.url, c.canonical);
    }
    EXPECT_EQ(plan.host, c.host);
    EXPECT_EQ(plan.hostAddress, c.hostAddress);
    EXPECT_EQ(plan.port, c.port);
    EXPECT_EQ(plan.pathAndQuery, c.pathAndQuery);
    EXPECT_EQ(plan.user, c.user);
    EXPECT_EQ(plan.password, c.password);
  }
}

const std::string kUserAgent =
    std::string(
        "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; SV1; .NET CLR "
        "2.0.50727) Brevimo/") +
    kVersion;
const std::string kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// The escaping rules written out plainly, one byte at a time: the reference for EscapeUrlBytes.
std::string PlainEscape(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t authorityEnd = scheme == std::string_view::npos
                                       ? 0
                                       : std::min(url.find_first_of("/?#", scheme + 3), url.size());
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const std::string_view allowed = "-._~!$&'()*+,;=:@/?";
  std::string out;
  bool fragment = false;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto u = static_cast<unsigned char>(url[i]);
    bool escape = u == ' ' || u >= 0x80;
    if (!escape && i >= authorityEnd) {
      if (u == '%') {
        escape = !(i + 2 < url.size() && hex(url[i + 1]) && hex(url[i + 2]));
      } else if (u == '#' && !fragment) {
        fragment = true;
      } else {
        escape = !(std::isalnum(u) && u < 0x80) && allowed.find(url[i]) == std::string_view::npos;
      }
    }
    if (escape) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    } else {
      out += url[i];
    }
  }
  return out;
}

// Every byte value in the host, the path, the query and twice in the fragment, and after a '%'.
TEST(RequestPlanTest, EscapingMatchesThePlainRulesForEveryByte) {
  for (int value = 0; value < 256; ++value) {
    const std::string b(1, static_cast<char>(value));
    for (const std::string& url :
         {"http://h" + b + "x/p" + b + "?q=" + b + "#f" + b + "#" + b, "http://h/%" + b + "0%4" + b,
          "https://h:1/a%" + b + b + "b", "http://h" + b + "/"}) {
      ASSERT_EQ(EscapeUrlBytes(url), PlainEscape(url)) << "byte " << value << " in " << url;
    }
  }
}

TEST(RequestPlanTest, HeaderLinesComeInTheirOrderAndExtraLinesReplaceDefaults) {
  struct HeaderCase {
    std::string method;
    std::string extra;
    bool compressed;
    std::vector<std::string> expected;
    std::string body;
  };
  const std::string referer = "Referer: http://h/a b";
  const std::vector<HeaderCase> cases = {
      {"", "", false, {kUserAgent, kAccept, referer, "Accept-Language: zh-cn"}, ""},
      {"post",
       "",
       true,
       {kUserAgent, kAccept, referer, "Accept-Language: zh-cn", "Accept-Encoding: gzip, deflate",
        "Content-Type: application/x-www-form-urlencoded"},
       "x=1"},
      {"post",
       "content-type: text/plain\r\nuser-agent: Mine\nX-Extra:\t1\r\n\r\n",
       false,
       {kAccept, referer, "Accept-Language: zh-cn", "content-type: text/plain", "user-agent: Mine",
        "X-Extra:\t1"},
       "x=1"},
      {"put",
       "Content-Type: application/json",
       false,
       {kUserAgent, kAccept, referer, "Accept-Language: zh-cn", "Content-Type: application/json"},
       "x=1"},
      {"",
       "Referer: elsewhere\r\nAccept-Encoding: br",
       true,
       {kUserAgent, kAccept, "Accept-Language: zh-cn", "Referer: elsewhere", "Accept-Encoding: br"},
       ""},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.method + " / " + c.extra);
    HttpRequestInput input;
    input.url = "  http://h/a b";
    input.method = c.method;
    input.extraHeaders = c.extra;
    input.acceptCompressed = c.compressed;
    input.body = "x=1";
    const auto plan = PlanRequest(input);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->headers, c.expected);
    EXPECT_EQ(plan->body, c.body);
  }
  HttpRequestInput smuggled;
  smuggled.url = "http://h/";
  smuggled.extraHeaders = "X-A: 1\rX-B: 2";
  EXPECT_EQ(ErrorText(PlanRequest(smuggled)).message, "control byte in an extra header line");
}

TEST(RequestPlanTest, RedirectHopsResolveChangeMethodOrAreRefused) {
  struct RedirectCase {
    std::string method;
    long status;
    std::string location;
    std::string url;  // expected; empty when refused
    std::string nextMethod;
    std::string body;
    std::string refusal;
  };
  const std::vector<RedirectCase> cases = {
      {"GET", 302, "/second", "http://h:81/second", "GET", "", ""},
      {"GET", 301, "next?x=1#f", "http://h:81/dir/next?x=1", "GET", "", ""},
      {"GET", 302, "../up", "http://h:81/up", "GET", "", ""},
      {"GET", 302, "//other.example/p q", "http://other.example/p%20q", "GET", "", ""},
      {"GET", 302, " https://s.example/\xE4 ", "https://s.example/%E4", "GET", "", ""},
      // Escapes stay as written: "%2F" is no '/', and "a%2F..%2Fb" no way up.
      {"GET", 302, "/a%2Fb", "http://h:81/a%2Fb", "GET", "", ""},
      {"GET", 302, "http://e.example/a%2F..%2Fb", "http://e.example/a%2F..%2Fb", "GET", "", ""},
      {"GET", 302, "a%2F%2E%2E/b#f", "http://h:81/dir/a%2F%2E%2E/b", "GET", "", ""},
      {"POST", 302, "/done", "http://h:81/done", "GET", "", ""},
      {"POST", 303, "/done", "http://h:81/done", "GET", "", ""},
      {"POST", 307, "/again", "http://h:81/again", "POST", "x=1", ""},
      {"POST", 308, "/again", "http://h:81/again", "POST", "x=1", ""},
      {"HEAD", 301, "/h", "http://h:81/h", "HEAD", "", ""},
      {"GET", 302, "ftp://h/", "", "", "", "redirect to a scheme other than http or https refused"},
      {"GET", 302, "file:///etc/hostname", "", "", "",
       "redirect to a scheme other than http or https refused"},
      {"GET", 302, "http://[::1/", "", "", "", "redirect address cannot be parsed"},
      {"GET", 302, "", "", "", "", "redirect address cannot be parsed"},
      {"GET", 302, "http://h:6)5536/", "", "", "", "redirect address cannot be parsed"},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status) + " " + c.location);
    HttpRequestInput input;
    input.url = "http://h:81/dir/page?q=1";
    input.method = c.method;
    input.body = "x=1";
    const auto first = PlanRequest(input);
    ASSERT_TRUE(first) << first.error().message;
    const auto next = PlanRedirect(*first, c.status, c.location);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error().code, HttpErrorCode::kRedirectRefused);
      EXPECT_EQ(next.error().message, c.refusal);
      continue;
    }
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->url, c.url);
    EXPECT_EQ(next->method, c.nextMethod);
    EXPECT_EQ(next->body, c.body);
    EXPECT_EQ(next->headers, first->headers);
  }
}

TEST(RequestPlanTest, RedirectAddressesThatAreRefused) {
  const std::string unspecified = "redirect to an unspecified address refused";
  const std::string linkLocal = "redirect to a link-local address refused";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.0.0.0", unspecified},
      {"0.1.2.3", unspecified},
      {"::", unspecified},
      {"[::]", unspecified},
      {"169.254.169.254", linkLocal},
      {"[::ffff:169.254.169.254]", linkLocal},
      {"fe80::1", linkLocal},
      {"fe80::1%3", linkLocal},
      {"febf::1", linkLocal},
      {"::ffff:0.0.0.0", unspecified},
      {"[::ffff:0:0]", unspecified},
      // IPv4 addresses as URL parsers and resolvers read numbers: one to four parts, each
      // decimal, octal after a 0 or hexadecimal after 0x, the last filling the remaining bytes.
      {"0", unspecified},
      {"0x0.0", unspecified},
      {"0x", unspecified},
      {"00.0.0.0", unspecified},
      {"0.0.0.0.", unspecified},
      {"%30", unspecified},
      {"2852039166", linkLocal},
      {"0xA9FEA9FE", linkLocal},
      {"0xa9fea9fe", linkLocal},
      {"0251.0376.0251.0376", linkLocal},
      {"169.254.43518", linkLocal},
      {"169.16689662", linkLocal},
      {"2130706433", ""},
      {"0x7f.1", ""},
      {"4294967296", ""},  // past 32 bits: no address, a name to resolve
      {"1.2.3.4.5", ""},
      {"08", ""},
      {"0.0.0.1a", ""},
      // IPv6 addresses that carry an IPv4 one: IPv4-compatible, IPv4-mapped, NAT64's prefix.
      {"[::169.254.169.254]", linkLocal},
      {"::a9fe:a9fe", linkLocal},
      {"::0.1.2.3", unspecified},
      {"64:ff9b::169.254.169.254", linkLocal},
      {"64:ff9b::", unspecified},
      {"::127.0.0.1", ""},
      {"::ffff:127.0.0.1", ""},
      {"64:ff9b::7f00:1", ""},
      {"127.0.0.1", ""},
      {"::1", ""},
      {"169.253.1.1", ""},
      {"fec0::1", ""},
      {"example.com", ""},
      {"", ""},
  };
  for (const auto& [address, why] : cases) {
    SCOPED_TRACE(address);
    const auto checked = CheckRedirectAddress(address);
    EXPECT_EQ(checked ? std::string() : RefusalError(checked.error()).message, why);
  }
}

}  // namespace
}  // namespace brevimo
