// A thread whose own event loop drives its exchanges (net/socket_events.h): the loop here is a
// plain poll() over what the exchanges asked to be watched, as a window's notifiers would be.
#include "net/socket_events.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "net/http_request.h"
#include "support/proxy.h"
#include "support/scripted_server.h"

namespace brevimo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::CannedResponse;
using test::ScriptedConnection;
using test::ScriptedServer;

const bool kProxyVariablesCleared = test::ClearProxyVariables();

class PollEvents final : public SocketEvents {
 public:
  void Watch(std::intptr_t socket, int want) override {
    if (want == kNone) {
      watched.erase(socket);
    } else {
      watched[socket] = want;
    }
  }
  void SetTimer(long milliseconds) override {
    due = milliseconds < 0 ? Clock::time_point::max()
                           : Clock::now() + std::chrono::milliseconds(milliseconds);
  }

  // One round of the event loop: sleeps until a watched socket is ready or the timer is due, at
  // most `most`, and reports what happened. False when there was nothing to wait for.
  bool Round(std::chrono::milliseconds most) {
    if (watched.empty() && due == Clock::time_point::max()) return false;
    std::vector<pollfd> fds;
    for (const auto& [socket, want] : watched) {
      fds.push_back(pollfd{
          static_cast<int>(socket),
          static_cast<short>(((want & kRead) ? POLLIN : 0) | ((want & kWrite) ? POLLOUT : 0)), 0});
    }
    const auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    const auto wait = std::clamp(untilDue, 0ms, most);
    poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    for (const pollfd& fd : fds) {
      if (fd.revents == 0) continue;
      const int ready = ((fd.revents & (POLLIN | POLLHUP | POLLERR)) ? kRead : 0) |
                        ((fd.revents & POLLOUT) ? kWrite : 0);
      OnExchangeSocket(fd.fd, ready);
    }
    if (Clock::now() >= due) {
      due = Clock::time_point::max();
      OnExchangeTimer();
    }
    return true;
  }

  std::map<std::intptr_t, int> watched;
  Clock::time_point due = Clock::time_point::max();
};

// Waits the way a window does: by running its event loop until the completion is signalled.
class EventLoopWaiter final : public Waiter {
 public:
  explicit EventLoopWaiter(PollEvents& events) : events_(events) {}
  bool Wait(Completion& completion, std::chrono::milliseconds limit) override {
    const auto end = Clock::now() + limit;
    while (!completion.IsSignalled() && Clock::now() < end) events_.Round(100ms);
    return completion.IsSignalled();
  }

 private:
  PollEvents& events_;
};

HttpRequestInput UrlOnly(std::string url) {
  HttpRequestInput input;
  input.url = std::move(url);
  return input;
}

// Exchanges run to their end from the event loop alone, side by side, and a run of them leaves
// nothing but the loop's own wake-up socket watched and no timer behind: an idle window sleeps.
TEST(SocketEvents, TheThreadsEventLoopDrivesItsExchanges) {
  ScriptedServer server([](ScriptedConnection& c) {
    c.Sleep(50ms);
    c.Send(CannedResponse(200, "", c.request().requestLine.substr(4, 3)));
  });
  PollEvents events;
  DriveExchangesFrom(&events);
  std::vector<std::shared_ptr<PendingExchange>> exchanges;
  HttpLimits limits;
  limits.waitLimit = 10s;
  for (int i = 0; i < 3; ++i)
    exchanges.push_back(StartHttpRequest(UrlOnly(server.Url("/r" + std::to_string(i))), limits));
  const auto start = Clock::now();
  EventLoopWaiter waiter(events);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(AwaitHttpRequest(exchanges[i], waiter).text, "/r" + std::to_string(i));
  EXPECT_LT(Clock::now() - start, 2s) << "side by side, not one after another";
  server.Stop();
  for (int i = 0; i < 20 && events.watched.size() > 1; ++i) events.Round(50ms);  // let go
  EXPECT_EQ(events.watched.size(), 1u) << "only the loop's own wake-up socket";
  EXPECT_EQ(events.due, Clock::time_point::max());
  DriveExchangesFrom(nullptr);
  EXPECT_TRUE(events.watched.empty());
}

// A cancel from another thread reaches an exchange driven from the event loop at once.
TEST(SocketEvents, ACancelFromAnotherThreadWakesTheLoop) {
  ScriptedServer server([](ScriptedConnection& c) { c.Sleep(30s); });
  PollEvents events;
  DriveExchangesFrom(&events);
  auto exchange = StartHttpRequest(UrlOnly(server.Url("/")));
  for (int i = 0; i < 5; ++i) events.Round(20ms);  // connected and sent by now
  std::thread([] { CancelAllHttpRequests(); }).join();
  const auto start = Clock::now();
  EventLoopWaiter waiter(events);
  EXPECT_EQ(AwaitHttpRequest(exchange, waiter).error.code, HttpErrorCode::kCancelled);
  EXPECT_LT(Clock::now() - start, 1s);
  DriveExchangesFrom(nullptr);
  server.Stop();
}

}  // namespace
}  // namespace brevimo
