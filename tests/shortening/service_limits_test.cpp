// Keeping within a service's limits, seen from the server: its least time between requests, its
// number of connections at once, and the pause after a rate-limited answer.
#include "shortening/service_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "settings/settings.h"
#include "shortening/shortening_run.h"
#include "support/error_text.h"
#include "support/scripted_server.h"
#include "support/string_window.h"

namespace brevimo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::CannedResponse;
using test::ScriptedConnection;
using test::ScriptedServer;

// One service of the user's own at `server`, answering its whole answer as the link, with the
// settings lines `limits` in its section.
Catalogue OneService(const ScriptedServer& server, const std::string& limits) {
  const std::string ini =
      "[services]\nask = only\n[service.only]\nurl = " + server.Url("/?u={url}") + "\n" + limits;
  const SettingsLoad settings = ParseSettings(ini, "test.ini");
  EXPECT_TRUE(settings) << test::ErrorText(settings);
  return BuildCatalogue(settings ? *settings : BuiltInSettings());
}

RunOptions Options(ServiceLimiter& limiter, bool parallel) {
  RunOptions options;
  options.limits.connectTimeout = 2s;
  options.limits.stallTimeout = 2s;
  options.limits.waitLimit = 5s;
  options.limiter = &limiter;
  options.parallel = parallel;
  return options;
}

TEST(ServiceLimiter, SpacesStartsAndKeepsTheLongerPause) {
  ServiceLimiter limiter;
  const Clock::time_point t0 = Clock::now();
  using Turn = std::optional<Clock::time_point>;
  EXPECT_EQ(limiter.TakeTurn("a", 100ms, t0), Turn());
  EXPECT_EQ(limiter.TakeTurn("a", 100ms, t0 + 50ms), Turn(t0 + 100ms));
  EXPECT_EQ(limiter.TakeTurn("a", 100ms, t0 + 130ms), Turn());  // late: the next waits for it
  EXPECT_EQ(limiter.TakeTurn("a", 100ms, t0 + 150ms), Turn(t0 + 230ms));
  EXPECT_EQ(limiter.TakeTurn("a", 100ms, t0 + 1s), Turn());  // a quiet spell is not saved up
  EXPECT_EQ(limiter.TakeTurn("a", 100ms, t0 + 1s + 99ms), Turn(t0 + 1s + 100ms));
  EXPECT_EQ(limiter.TakeTurn("b", 100ms, t0), Turn());  // services are paced apart
  EXPECT_EQ(limiter.TakeTurn("c", 0ms, t0), Turn());
  EXPECT_EQ(limiter.TakeTurn("c", 0ms, t0), Turn());

  EXPECT_FALSE(limiter.Paused("a", t0));
  limiter.Pause("a", 120s, t0);
  limiter.Pause("a", 10s, t0);  // a shorter wait named later does not end the pause early
  EXPECT_EQ(limiter.Paused("a", t0 + 500ms), 120s);  // rounded up
  EXPECT_EQ(limiter.Paused("a", t0 + 119s + 1ms), 1s);
  EXPECT_FALSE(limiter.Paused("a", t0 + 120s));
  EXPECT_FALSE(limiter.Paused("b", t0));
}

// minInterval: the server sees the requests of several addresses that far apart, whether the
// runs are one after the other or all started at once on one thread.
TEST(ServiceLimits, MinIntervalSpacesTheRequestsOfEveryRun) {
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "started at once" : "one after the other");
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    ScriptedServer server([&](ScriptedConnection& c) {
      {
        std::lock_guard lock(mutex);
        arrivals.push_back(Clock::now());
      }
      c.Send(CannedResponse(200, "", "http://s.example/1"));
    });
    ASSERT_TRUE(server.ok());
    const Catalogue catalogue = OneService(server, "minInterval = 150\n");
    ServiceLimiter limiter;
    const RunOptions options = Options(limiter, parallel);
    constexpr int kAddresses = 4;
    std::deque<StringWindow> windows(kAddresses, StringWindow("example.com/a"));
    const Clock::time_point start = Clock::now();
    if (parallel) {
      std::deque<StartedRun> runs;
      for (StringWindow& window : windows) runs.emplace_back(catalogue, window, options);
      for (StartedRun& run : runs) EXPECT_EQ(run.Finish(), 1);
    } else {
      for (StringWindow& window : windows) EXPECT_EQ(RunShortening(catalogue, window, options), 1);
    }
    ASSERT_EQ(arrivals.size(), std::size_t{kAddresses});
    // Request i leaves no earlier than i intervals after the first could: however late the
    // server takes each one in, none arrives before its time.
    for (int i = 1; i < kAddresses; ++i) EXPECT_GE(arrivals[i] - start, i * 150ms) << i;
  }
}

// maxConnections: however many runs are in flight, the server never holds more requests of the
// service at once; without it, the process's default of 4 holds.
TEST(ServiceLimits, MaxConnectionsBoundsTheRequestsAtOnce) {
  struct Case {
    const char* limits;
    int most;
  };
  for (const Case& c :
       {Case{"maxConnections = 2\n", 2}, Case{"", 4}, Case{"maxConnections = 1\n", 1}}) {
    SCOPED_TRACE(c.limits);
    std::atomic<int> current{0}, most{0};
    ScriptedServer server([&](ScriptedConnection& connection) {
      const int now = ++current;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Each request is held until as many as the limit are in (or a while has passed), so that
      // the limit is reached however slowly a loaded machine sends them, then a little longer,
      // so that one too many would be seen.
      for (int i = 0; i < 300 && current.load() < c.most; ++i) connection.Sleep(10ms);
      connection.Sleep(30ms);
      --current;
      connection.Send(CannedResponse(200, "", "http://s.example/1"));
    });
    ASSERT_TRUE(server.ok());
    const Catalogue catalogue = OneService(server, c.limits);
    ServiceLimiter limiter;
    const RunOptions options = Options(limiter, true);
    std::deque<StringWindow> windows(8, StringWindow("example.com/a"));
    std::deque<StartedRun> runs;
    for (StringWindow& window : windows) runs.emplace_back(catalogue, window, options);
    for (StartedRun& run : runs) EXPECT_EQ(run.Finish(), 1);
    EXPECT_EQ(most.load(), c.most);
  }
}

// A rate-limited answer pauses its service for the wait it names (60 s when it names none): the
// later addresses do not ask it and say how long is left, while the other services are still
// asked.
TEST(ServiceLimits, ARateLimitedAnswerPausesItsServiceForTheLaterAddresses) {
  struct Case {
    const char* headers;
    const char* first;
    const char* later;
    const char* limits = "";
  };
  const Case cases[] = {
      {"Retry-After: 120\r\n", "rate limited (retry after 120 s)",
       "rate limited (retry after 120 s)"},
      {"", "rate limited", "rate limited (retry after 60 s)"},
      {"Retry-After: 86400\r\n", "rate limited (retry after 86400 s)",
       "rate limited (retry after 3600 s)"},
      // The service's own pause, for an answer that names none.
      {"", "rate limited", "rate limited (retry after 3700 s)", "ratelimitPause = 3700\n"},
      {"Retry-After: 5\r\n", "rate limited (retry after 5 s)", "rate limited (retry after 5 s)",
       "ratelimitPause = 3700\n"},
  };
  for (const Case& c : cases) {
    for (const bool parallel : {false, true}) {
      SCOPED_TRACE(std::string(c.headers) + (parallel ? " started at once" : ""));
      ScriptedServer limited([&](ScriptedConnection& connection) {
        connection.Send(CannedResponse(429, c.headers, "slow down"));
      });
      ScriptedServer other([](ScriptedConnection& connection) {
        connection.Send(CannedResponse(200, "", "http://o.example/1"));
      });
      ASSERT_TRUE(limited.ok() && other.ok());
      const std::string ini =
          "[services]\nask = limited other\n[service.limited]\nurl = " + limited.Url("/?u={url}") +
          "\n" + c.limits + "[service.other]\nurl = " + other.Url("/?u={url}") + "\n";
      const SettingsLoad settings = ParseSettings(ini, "test.ini");
      ASSERT_TRUE(settings) << test::ErrorText(settings);
      const Catalogue catalogue = BuildCatalogue(*settings);
      ServiceLimiter limiter;
      RunOptions options = Options(limiter, parallel);
      struct Reports final : RunObserver {
        std::vector<std::string> limited;
        void ServiceFinished(const ServiceReport& report) override {
          if (report.name == "limited") limited.push_back(FailureText(report));
        }
      } reports;
      options.observer = &reports;
      for (int i = 0; i < 3; ++i) {
        StringWindow window("example.com/a");
        EXPECT_EQ(RunShortening(catalogue, window, options), 1);
        EXPECT_EQ(window.output, "http://o.example/1\r\n");
      }
      EXPECT_EQ(limited.Requests().size(), 1u);
      EXPECT_EQ(other.Requests().size(), 3u);
      EXPECT_EQ(reports.limited, (std::vector<std::string>{c.first, c.later, c.later}));
    }
  }
}

}  // namespace
}  // namespace brevimo
