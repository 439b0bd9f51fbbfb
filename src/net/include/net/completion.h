// Completion and Waiter: how the thread that started an exchange waits for it.
//
// Completion is a one-shot, thread-safe "done" signal. Waiter is the caller's choice of how to
// wait: BlockingWaiter sleeps (command line, tests); the window supplies one that keeps its
// events flowing and wakes as soon as the exchange ends, not on a timer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace brevimo {

class Completion {
 public:
  using WakeId = std::uint64_t;

  // Marks the completion done and runs every registered wake callback on the calling thread.
  // Later calls do nothing.
  void Signal();
  bool IsSignalled() const;
  // Blocks until signalled or until `limit` has passed; true when signalled.
  bool WaitFor(std::chrono::milliseconds limit);
  // Runs `wake` once the completion is signalled: on the signalling thread, or at once on this
  // thread when it already is. Remove it before whatever it refers to goes away; once
  // RemoveWake() has returned it is not running and will not run. A wake runs under the
  // completion's lock, so it must not call back into the completion.
  WakeId AddWake(std::function<void()> wake);
  void RemoveWake(WakeId id);

 private:
  mutable std::mutex mutex_;
  std::condition_variable signalled_;
  std::atomic<bool> done_{false};  // written under the lock, read with or without it
  WakeId nextId_ = 1;
  std::map<WakeId, std::function<void()>> wakes_;
};

// Runs `job` on a thread of its own and returns the completion it signals when the job is done.
// The thread owns the job and shares the completion, so either may outlive the caller (a window's
// Waiter::Work that gives up first).
std::shared_ptr<Completion> RunDetached(std::function<void()> job);

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Waits until `completion` is signalled (true), or gives up (false): when `limit` passes with
  // nothing happening, or when the waiter has a reason of its own (the window closed).
  virtual bool Wait(Completion& completion, std::chrono::milliseconds limit) = 0;
  // Runs `job` to its end while this thread does what it does during a wait, and returns true;
  // false when the waiter gave up first (the window closed), in which case `job` may still be
  // running and must own everything it touches. The plain waiter runs `job` right here.
  virtual bool Work(std::function<void()> job);
  // True when Work runs its job on the calling thread before it returns, or not at all: the job
  // may then use what the caller owns. False unless a waiter says so, since one that overrides
  // Work may run the job elsewhere.
  virtual bool WorksInPlace() const { return false; }
};

class BlockingWaiter final : public Waiter {
 public:
  bool Wait(Completion& completion, std::chrono::milliseconds limit) override;
  bool WorksInPlace() const override { return true; }
};

}  // namespace brevimo
