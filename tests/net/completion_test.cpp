#include "net/completion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brevimo {
namespace {

using namespace std::chrono_literals;

TEST(CompletionTest, SignalFromAnotherThreadEndsTheWaitAndRunsWakesOnce) {
  Completion completion;
  std::atomic<int> wakes{0};
  completion.AddWake([&] { ++wakes; });
  std::thread worker([&] {
    std::this_thread::sleep_for(20ms);
    completion.Signal();
    completion.Signal();  // later calls do nothing
  });
  BlockingWaiter waiter;
  EXPECT_TRUE(waiter.Wait(completion, 10s));
  worker.join();
  EXPECT_TRUE(completion.IsSignalled());
  EXPECT_EQ(wakes, 1);
}

TEST(CompletionTest, WaitGivesUpAfterItsLimit) {
  Completion completion;
  BlockingWaiter waiter;
  EXPECT_FALSE(waiter.Wait(completion, 30ms));
  EXPECT_FALSE(completion.IsSignalled());
}

TEST(CompletionTest, WakeAddedAfterTheSignalRunsAtOnceAndRemovedWakeNeverRuns) {
  Completion completion;
  bool removedRan = false;
  auto id = completion.AddWake([&] { removedRan = true; });
  completion.RemoveWake(id);
  completion.Signal();
  EXPECT_FALSE(removedRan);
  bool lateRan = false;
  completion.AddWake([&] { lateRan = true; });
  EXPECT_TRUE(lateRan);
}

}  // namespace
}  // namespace brevimo
