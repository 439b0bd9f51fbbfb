// The link check: one normal form for both addresses, and every outcome against a loopback server
// on the platform's own backend.
#include "linkcheck/link_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "linkcheck/same_address.h"
#include "support/scripted_server.h"

namespace brevimo {
namespace {

TEST(SameAddress, SpellingsOfOneAddressShareTheirNormalForm) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"HTTP://Example.COM/a", "http://example.com/a", true},
      {"http://example.com", "http://example.com/", true},
      {"http://example.com:80/a", "http://example.com/a", true},
      {"https://example.com:443/a", "https://example.com/a", true},
      {"http://example.com:8080/a", "http://example.com/a", false},
      {"https://example.com/a", "http://example.com/a", false},
      {"http://example.com/%7euser/%e4%b8%ad", "http://example.com/~user/%E4%B8%AD", true},
      {"http://example.com/a/./b/../c", "http://example.com/a/c", true},
      {"http://例子.example/路径", "http://xn--fsqu00a.example/%E8%B7%AF%E5%BE%84", true},
      {"http://example.com/a b", "http://example.com/a%20b", true},
      // What a service may do wrong: cut at '&', drop the fragment, change a reserved escape.
      {"http://example.com/?a=1&b=2", "http://example.com/?a=1", false},
      {"http://example.com/a#top", "http://example.com/a", false},
      {"http://example.com/a%2Fb", "http://example.com/a/b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const auto a = NormalForm(c.a);
    const auto b = NormalForm(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a == *b, c.same) << *a << " " << *b;
  }
  EXPECT_FALSE(NormalForm("ftp://example.com/"));
  EXPECT_FALSE(NormalForm("/relative"));
}

// An escape that stands for a delimiter ("/", "@", ":") or a byte no host may hold stays one, in
// the host as in the path: such an address leads somewhere else than the one spelled with the
// byte itself (a Location is resolved without decoding any: tests/net/location_test.cpp).
TEST(SameAddress, EscapedDelimitersStayEscaped) {
  const struct {
    const char* uri;
    std::string normal;
  } normalForms[] = {
      {"http://a.example%2Fb/", "http://a.example%2Fb/"},
      {"http://user%40evil.example/", "http://user%40evil.example/"},
      {"http://a.example%3A81/", "http://a.example%3A81/"},
      {"http://exa%20mple.com/", "http://exa%20mple.com/"},
      {"http://ex%00ample.com/", "http://ex%00ample.com/"},
      {"http://%45xample.%63om/", "http://example.com/"},
  };
  for (const auto& c : normalForms) {
    EXPECT_EQ(NormalForm(c.uri), c.normal) << c.uri;
    EXPECT_EQ(NormalForm(c.normal), c.normal) << c.uri;
  }

  // After a host comes a port, a '/', '?' or '#' or the end: Boost.URL 1.81 takes what follows
  // an IP literal or a port's digits as a path that does not begin with '/'.
  for (const char* unreadable : {"http://[::1]x/", "http://h:1x/", "//h:80a"}) {
    EXPECT_FALSE(NormalForm(unreadable)) << unreadable;
  }

  // The check: a redirect to a/b is not one to a%2Fb, either way round.
  const auto redirect = [](std::string_view location) {
    HttpResult answer;
    answer.status = 302;
    answer.rawHeaders = "HTTP/1.1 302 Found\r\nLocation: " + std::string(location) + "\r\n\r\n";
    return answer;
  };
  const std::string slash = "http://e.example/a/b";
  const std::string escaped = "http://e.example/a%2Fb";
  EXPECT_EQ(
      SettleCheck(redirect(slash), true, "http://s.example/x", *NormalForm(escaped)).check.result,
      CheckResult::kLeadsElsewhere);
  EXPECT_EQ(
      SettleCheck(redirect(escaped), true, "http://s.example/x", *NormalForm(slash)).check.result,
      CheckResult::kLeadsElsewhere);
}

// Each case scripts how the link answers HEAD and GET; the check's result and the requests seen.
TEST(LinkCheck, EveryOutcomeAgainstALoopbackServer) {
  struct Answers {
    std::string head;
    std::string get;  // empty: the check must not ask with GET
  };
  const std::string address = "http://example.com/a?b=1&c=2";
  const auto redirect = [](int status, const std::string& to) {
    return test::CannedResponse(status, "Location: " + to + "\r\n", "");
  };
  const std::string ok = test::CannedResponse(200, "Content-Type: text/html\r\n", "<p>go on</p>");
  const struct {
    const char* name;
    Answers answers;
    CheckResult result;
    std::string text;
  } cases[] = {
      {"301", {redirect(301, address), ""}, CheckResult::kVerified, "verified"},
      {"302", {redirect(302, address), ""}, CheckResult::kVerified, "verified"},
      {"303", {redirect(303, address), ""}, CheckResult::kVerified, "verified"},
      {"307", {redirect(307, address), ""}, CheckResult::kVerified, "verified"},
      {"308", {redirect(308, address), ""}, CheckResult::kVerified, "verified"},
      {"another spelling",
       {redirect(301, "HTTP://EXAMPLE.com:80/a?b=1&c=%32"), ""},
       CheckResult::kVerified,
       "verified"},
      {"cut at &",
       {redirect(301, "http://example.com/a?b=1"), ""},
       CheckResult::kLeadsElsewhere,
       "leads elsewhere (example.com)"},
      {"relative",
       {redirect(302, "/landed"), ""},
       CheckResult::kLeadsElsewhere,
       "leads elsewhere (127.0.0.1)"},
      // Not followed, so nothing is sent there: it is only where the link leads.
      {"to a link-local address",
       {redirect(301, "http://169.254.169.254/"), ""},
       CheckResult::kLeadsElsewhere,
       "leads elsewhere (169.254.169.254)"},
      {"404",
       {test::CannedResponse(404, "", ""), ""},
       CheckResult::kDoesNotAnswer,
       "link does not answer (HTTP 404)"},
      {"410",
       {test::CannedResponse(410, "", ""), ""},
       CheckResult::kDoesNotAnswer,
       "link does not answer (HTTP 410)"},
      {"HEAD refused, GET redirects",
       {test::CannedResponse(405, "", ""), redirect(301, address)},
       CheckResult::kVerified,
       "verified"},
      {"HEAD 200, GET redirects", {ok, redirect(302, address)}, CheckResult::kVerified, "verified"},
      {"a page", {ok, ok}, CheckResult::kPreviewPage, "preview page"},
      {"503",
       {test::CannedResponse(503, "", ""), test::CannedResponse(503, "", "")},
       CheckResult::kNotChecked,
       "HTTP 503"},
      {"429",
       {test::CannedResponse(429, "", ""), test::CannedResponse(429, "", "")},
       CheckResult::kNotChecked,
       "rate limited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<std::string> methods;
    test::ScriptedServer server([&](test::ScriptedConnection& connection) {
      const std::string line = connection.request().requestLine;
      const std::string method = line.substr(0, line.find(' '));
      {
        std::lock_guard lock(mutex);
        methods.push_back(method);
      }
      connection.Send(method == "HEAD" ? c.answers.head : c.answers.get);
    });
    ASSERT_TRUE(server.ok());
    BlockingWaiter waiter;
    const LinkCheck check = CheckLink(server.Url("/s/1"), address, {}, waiter);
    EXPECT_EQ(check.result, c.result);
    EXPECT_EQ(CheckText(check), c.text);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(methods.empty());
    EXPECT_EQ(methods.front(), "HEAD");
    EXPECT_EQ(methods.size(), c.answers.get.empty() ? 1u : 2u);
  }
}

TEST(LinkCheck, ACheckThatCannotBeMadeSaysWhy) {
  BlockingWaiter waiter;
  CheckOptions quick;
  quick.limits.connectTimeout = quick.limits.stallTimeout = quick.limits.waitLimit =
      std::chrono::milliseconds(300);
  test::ScriptedServer silent(
      [](test::ScriptedConnection& c) { c.Sleep(std::chrono::seconds(5)); });
  ASSERT_TRUE(silent.ok());
  const LinkCheck timedOut = CheckLink(silent.Url("/s"), "http://example.com/", quick, waiter);
  EXPECT_EQ(timedOut.result, CheckResult::kNotChecked);
  EXPECT_EQ(timedOut.status, 0);
  EXPECT_NE(CheckText(timedOut).find(" "), std::string::npos);  // a reason, in the backend's words
  // A link on a link-local or unspecified address is refused before anything is sent.
  for (const char* link :
       {"http://169.254.169.254/s", "http://0x0.0:9/s", "http://[::ffff:0.0.0.0]/"}) {
    SCOPED_TRACE(link);
    const LinkCheck refused = CheckLink(link, "http://example.com/", quick, waiter);
    EXPECT_EQ(refused.result, CheckResult::kNotChecked);
    EXPECT_NE(refused.reason.find("refused"), std::string::npos) << refused.reason;
  }
  const LinkCheck uncomparable = CheckLink(silent.Url("/s"), "ftp://example.com/", quick, waiter);
  EXPECT_EQ(CheckText(uncomparable), "address cannot be compared");
}

// --expand: a chain of N redirects on one server (/chain/N/K leads to /chain/N/K+1 up to N, which
// answers 200), a loop, a chain one past the limit, and a hop to a refused address.
TEST(Expand, FollowsEachHopAndStopsWhereItMust) {
  test::ScriptedServer server([](test::ScriptedConnection& c) {
    const std::string& line = c.request().requestLine;
    const std::string path = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    const auto to = [&c](const std::string& where) {
      c.Send(test::CannedResponse(301, "Location: " + where + "\r\n", ""));
    };
    if (path.starts_with("/chain/")) {  // /chain/N/K
      const std::size_t slash = path.find('/', 7);
      const int n = std::stoi(path.substr(7, slash - 7));
      const int k = std::stoi(path.substr(slash + 1));
      if (k < n) return to("/chain/" + std::to_string(n) + "/" + std::to_string(k + 1));
      c.Send(test::CannedResponse(200, "", "landed"));
      return;
    }
    if (path == "/loop/a") return to("/loop/b");
    if (path == "/loop/b") return to("/loop/a");
    if (path == "/refused") return to("http://169.254.169.254/");
    c.Send(test::CannedResponse(404, "", ""));
  });
  ASSERT_TRUE(server.ok());
  BlockingWaiter waiter;
  const Expansion three = ExpandLink(server.Url("/chain/3/0"), {}, waiter);
  EXPECT_EQ(three.final, server.Url("/chain/3/3"));
  ASSERT_EQ(three.hops.size(), 3u);
  EXPECT_EQ(three.hops[0].status, 301);
  EXPECT_EQ(three.hops[0].location, server.Url("/chain/3/1"));
  EXPECT_EQ(ExpandLink(server.Url("/chain/10/0"), {}, waiter).final, server.Url("/chain/10/10"));
  const struct {
    const char* path;
    const char* failure;
  } failing[] = {
      {"/chain/11/0", "too many redirects"},
      {"/loop/a", "redirect loop"},
      {"/refused", "redirect to a link-local address refused"},
  };
  for (const auto& f : failing) {
    SCOPED_TRACE(f.path);
    const Expansion expansion = ExpandLink(server.Url(f.path), {}, waiter);
    EXPECT_TRUE(expansion.final.empty());
    EXPECT_EQ(expansion.failure, f.failure);
  }
  // A link that answers 404 still ends somewhere: that is where it leads.
  EXPECT_EQ(ExpandLink(server.Url("/nothing"), {}, waiter).final, server.Url("/nothing"));
}

}  // namespace
}  // namespace brevimo
