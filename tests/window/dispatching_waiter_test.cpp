#include "window/dispatching_waiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "window/scripted_waiter.h"

namespace brevimo::window {
namespace {

using namespace std::chrono_literals;

// The waiters' common part: an answer already there needs no dispatching, waits nest and are
// counted, Work runs its job on a thread of its own, and an abandoned waiter neither waits nor
// starts a job.
TEST(DispatchingWaiter, WaitsWorksAndGivesUpWhenAbandoned) {
  ScriptedWaiter waiter;
  Completion done;
  done.Signal();
  EXPECT_TRUE(waiter.Wait(done, 10s));
  EXPECT_EQ(waiter.dispatches, 0);

  std::vector<int> active;
  Completion outer;
  waiter.during = [&](Completion& completion) {
    active.push_back(waiter.ActiveWaits());
    if (&completion == &outer) {
      Completion inner;
      inner.Signal();
      EXPECT_TRUE(waiter.Wait(inner, 10s));  // already signalled: no dispatch
      Completion nested;
      EXPECT_FALSE(waiter.Wait(nested, 10ms));  // the limit passes
      outer.Signal();
    }
  };
  EXPECT_TRUE(waiter.Wait(outer, 10s));
  EXPECT_EQ(active, (std::vector<int>{1, 2}));
  EXPECT_EQ(waiter.ActiveWaits(), 0);

  waiter.during = nullptr;
  const auto caller = std::this_thread::get_id();
  std::thread::id worker;
  EXPECT_TRUE(waiter.Work([&worker] { worker = std::this_thread::get_id(); }));
  EXPECT_NE(worker, caller);

  // Abandoned during a wait: the wait gives up although its completion comes later.
  Completion late;
  waiter.during = [&](Completion&) {
    waiter.Abandon();
    late.Signal();
  };
  EXPECT_FALSE(waiter.Wait(late, 10s));
  EXPECT_EQ(waiter.endWaits, 1);
  const int dispatches = waiter.dispatches;
  Completion never;
  EXPECT_FALSE(waiter.Wait(never, 10s));
  std::atomic<bool> ran{false};
  EXPECT_FALSE(waiter.Work([&ran] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(waiter.dispatches, dispatches);
}

}  // namespace
}  // namespace brevimo::window
