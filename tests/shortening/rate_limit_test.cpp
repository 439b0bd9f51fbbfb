// Rate-limited answers: their own reason, the wait from Retry-After, and a definition's own sign.
#include "shortening/rate_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"
#include "support/error_text.h"

namespace brevimo {
namespace {

using test::ErrorText;

ServiceEntry JsonEntry(std::string rateLimit = {}) {
  ServiceEntry entry;
  entry.number = 1;
  entry.name = "example";
  entry.extraction = ExtractionKind::JsonPointer;
  entry.jsonPointer = "/short_url";
  entry.rateLimit = std::move(rateLimit);
  return entry;
}

HttpResult Answer(long status, std::string headers, std::string body) {
  HttpResult result;
  result.status = status;
  result.rawHeaders = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "\r\n";
  result.text = std::move(body);
  return result;
}

TEST(RateLimit, RetryAfterIsShownAsSecondsOrAsTheDateSent) {
  struct Case {
    const char* headers;
    const char* reason;
  };
  const Case cases[] = {
      {"Retry-After: 30\r\n", "rate limited (retry after 30 s)"},
      {"retry-after:7\r\n", "rate limited (retry after 7 s)"},  // any case, no space
      {"X-RateLimit-Reset: 1\r\nRETRY-AFTER:  120  \r\n", "rate limited (retry after 120 s)"},
      {"Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n",
       "rate limited (retry after Wed, 21 Oct 2015 07:28:00 GMT)"},
      {"Retry-After: 30\n", "rate limited (retry after 30 s)"},  // bare LF line ends
      {"", "rate limited"},
      {"Retry-After:\r\n", "rate limited"},
      {"Retry-After: 3\x1b[2J\r\n", "rate limited"},  // no control bytes reach a report
      {"Retry-After-Extra: 5\r\n", "rate limited"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const ServiceReport report =
        EvaluateAnswer(JsonEntry(), Answer(429, c.headers, R"({"error": "Rate limit exceeded"})"));
    EXPECT_EQ(report.outcome, ServiceOutcome::RequestFailed);
    EXPECT_EQ(FailureText(report), c.reason);
    EXPECT_EQ(report.status, 429);
    EXPECT_TRUE(report.line.empty());
  }
  EXPECT_EQ(FailureText(FailureKind::kRateLimited,
                        {{}, RetryAfter("Retry-After: " + std::string(65, '1') + "\r\n")}),
            "rate limited");
}

TEST(RateLimit, RetryAfterWaitsForSecondsOrUntilAnHttpDateAtMostAnHour) {
  using namespace std::chrono;
  // Wed, 21 Oct 2015 07:27:00 GMT
  const system_clock::time_point now = sys_days(2015y / October / 21) + 7h + 27min;
  struct Case {
    const char* value;
    std::optional<seconds> wait;
  };
  const Case cases[] = {
      {"30", 30s},
      {" 0 ", 0s},
      {"3600", 3600s},
      {"3601", 3600s},
      {"99999999999999999999999", 3600s},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 60s},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", 60s},
      {"Wed Oct 21 07:28:00 2015", 60s},
      {"Thu Oct  1 07:28:00 2015", 0s},          // past: no wait
      {"Wed, 21 Oct 2015 09:27:01 GMT", 3600s},  // more than an hour ahead
      {"Wed, 21 Oct 2015 07:27:00.5 GMT", {}},
      {"Wed, 31 Feb 2015 07:28:00 GMT", {}},
      {"Wed, 21 Oct 2015 24:00:00 GMT", {}},
      {"Wed, 21 Oct 2015 07:28:00 CET", {}},
      {"-5", {}},
      {"1.5", {}},
      {"soon", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(RetryAfterWait(c.value, now), c.wait);
  }
  // A two-digit year more than 50 years ahead is the century before.
  EXPECT_EQ(RetryAfterWait("Sunday, 06-Nov-94 08:49:37 GMT", now), 0s);
}

TEST(RateLimit, AFailuresNameLeavesOutTheDetailItsTextCarries) {
  struct Case {
    FailureKind kind;
    FailureDetail detail;
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {FailureKind::kRateLimited, {{}, "30"}, "rate limited", "rate limited (retry after 30 s)"},
      {FailureKind::kRateLimited,
       {{}, "Wed, 21 Oct 2015 07:28:00 GMT"},
       "rate limited",
       "rate limited (retry after Wed, 21 Oct 2015 07:28:00 GMT)"},
      {FailureKind::kRateLimited, {}, "rate limited", "rate limited"},
      {FailureKind::kTimedOut, {"connection stalled", {}}, "timed out", "connection stalled"},
      {FailureKind::kTimedOut, {}, "timed out", "timed out"},
      // The request's refusal says it all; the run's own refusal follows the kind's name.
      {FailureKind::kAddressRefused,
       {"address too long (over 8 KiB as the encoded path and query)", {}},
       "address refused",
       "address too long (over 8 KiB as the encoded path and query)"},
      {FailureKind::kAddressRefused,
       {"host not valid IDNA", {}, true},
       "address refused",
       "address refused (host not valid IDNA)"},
      {FailureKind::kNoMatch, {}, "no match", "no match"},
      {FailureKind::kNone, {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FailureName(c.kind), c.name);
    EXPECT_EQ(FailureText(c.kind, c.detail), c.text);
  }
}

TEST(RateLimit, EveryFailureKindHasAnEnglishNameOfItsOwn) {
  std::set<std::string_view> seen;
  for (FailureKind kind : kFailureKinds) {
    EXPECT_FALSE(FailureName(kind).empty());
    EXPECT_TRUE(seen.insert(FailureName(kind)).second) << FailureName(kind);
  }
  EXPECT_EQ(FailureOf(HttpErrorCode::kTimedOut), FailureKind::kTimedOut);
  EXPECT_EQ(FailureOf(HttpErrorCode::kNone), FailureKind::kNone);
}

TEST(RateLimit, A429IsRateLimitedWhateverItsBodyEvenAnEmptyOneOrALink) {
  for (const char* body : {"", "Too Many Requests", R"({"short_url": "http://s.example/a"})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(FailureText(EvaluateAnswer(JsonEntry(), Answer(429, "", body))), "rate limited");
  }
}

TEST(RateLimit, ADefinitionNamesItsOwnSignAsAStatusOrAText) {
  struct Case {
    const char* rule;
    long status;
    const char* body;
    const char* reason;
  };
  const Case cases[] = {
      {"502", 502, "Error: rate limit", "rate limited"},
      {"502", 503, "Error: maintenance", "no match"},  // another status is what it was
      {"", 502, "Error: rate limit", "no match"},
      {"exceeded the rate limit", 200, R"({"errorcode": 3, "msg": "exceeded the rate limit"})",
       "rate limited"},
      {"exceeded the rate limit", 200, R"({"short_url": "http://s.example/a"})", ""},
      {"4290", 429, "", "rate limited"},  // not three digits: a text, and 429 always counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " / " + std::to_string(c.status));
    const ServiceReport report = EvaluateAnswer(JsonEntry(c.rule), Answer(c.status, "", c.body));
    EXPECT_EQ(FailureText(report), c.reason);
  }
}

TEST(RateLimit, AWholeAnswerServiceWithoutARuleStillSaysErrorStatusFor502) {
  ServiceEntry entry = JsonEntry();
  entry.extraction = ExtractionKind::WholeAnswer;
  EXPECT_EQ(FailureText(EvaluateAnswer(entry, Answer(502, "", "Error: slow down"))),
            "error status");
  entry.rateLimit = "502";
  EXPECT_EQ(
      FailureText(EvaluateAnswer(entry, Answer(502, "Retry-After: 60\r\n", "Error: slow down"))),
      "rate limited (retry after 60 s)");
}

TEST(RateLimit, TheSettingsKeyReachesTheRun) {
  const SettingsLoad load = ParseSettings(
      "[service.gd]\nurl = http://gd.example/create.php?url={url}\nratelimit = 502\n"
      "[services]\nask = gd\n",
      "r.ini");
  ASSERT_TRUE(load) << load.error();
  const Catalogue catalogue = BuildCatalogue(*load);
  ASSERT_EQ(catalogue.size(), 1u);
  EXPECT_EQ(catalogue[0].rateLimit, "502");
  EXPECT_NE(
      ErrorText(ParseSettings("[service.gd]\nurl = http://gd.example/\nratelimit =\n", "r.ini")),
      "");
}

}  // namespace
}  // namespace brevimo
