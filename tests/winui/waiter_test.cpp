#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "winui/win32_waiter.h"

namespace brevimo::winui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Takes whatever an earlier test left queued, WM_QUIT included.
void DrainQueue() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(Win32Waiter, WakesWhenTheWorkerSignalsAndDispatchesMessagesMeanwhile) {
  DrainQueue();
  Win32Waiter waiter;
  int seen = 0;
  waiter.SetMessageFilter([&](const MSG& msg) {
    if (msg.message != WM_APP) return false;
    ++seen;
    return true;
  });
  Completion completion;
  PostMessageW(nullptr, WM_APP, 0, 0);
  const auto start = Clock::now();
  std::thread worker([&] {
    std::this_thread::sleep_for(100ms);
    completion.Signal();
  });
  EXPECT_TRUE(waiter.Wait(completion, 30s));
  worker.join();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(waiter.ActiveWaits(), 0);
}

TEST(Win32Waiter, GivesUpAtTheLimitOnAbandonAndOnQuit) {
  DrainQueue();
  Win32Waiter waiter;
  Completion never;
  auto start = Clock::now();
  EXPECT_FALSE(waiter.Wait(never, 80ms));
  EXPECT_GE(Clock::now() - start, 80ms);

  // A message dispatched during the wait abandons it (as the window's closing does).
  waiter.SetMessageFilter([&](const MSG& msg) {
    if (msg.message != WM_APP) return false;
    waiter.Abandon();
    return true;
  });
  PostMessageW(nullptr, WM_APP, 0, 0);
  start = Clock::now();
  EXPECT_FALSE(waiter.Wait(never, 30s));
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(waiter.Wait(never, 30s));  // abandoned for good

  // WM_QUIT ends the wait and stays queued for the loop outside.
  Win32Waiter other;
  PostQuitMessage(3);
  EXPECT_FALSE(other.Wait(never, 30s));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST(Win32Waiter, WorkRunsTheJobOnAnotherThread) {
  DrainQueue();
  Win32Waiter waiter;
  std::thread::id jobThread;
  EXPECT_TRUE(waiter.Work([&] {
    std::this_thread::sleep_for(20ms);
    jobThread = std::this_thread::get_id();
  }));
  EXPECT_NE(jobThread, std::thread::id{});
  EXPECT_NE(jobThread, std::this_thread::get_id());
}

}  // namespace
}  // namespace brevimo::winui
