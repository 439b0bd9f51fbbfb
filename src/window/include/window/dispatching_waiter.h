// DispatchingWaiter: what every window's waiter shares.
//
// A wait keeps the window's events flowing until the completion is signalled, the limit passes
// or the waiter is abandoned because the window closed; Work runs its job on a thread of its own
// and waits for it the same way, without a limit. An abandoned waiter returns false at once,
// without dispatching anything, and Work then starts no job. Waits nest: a click dispatched
// during a wait may start a run whose waits run inside the outer one. Each window supplies only
// how its thread dispatches events while it waits (DispatchUntil). Only the thread that owns the
// window may call Wait, Work and Abandon.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "net/completion.h"

namespace brevimo::window {

class DispatchingWaiter : public Waiter {
 public:
  DispatchingWaiter() = default;
  DispatchingWaiter(const DispatchingWaiter&) = delete;
  DispatchingWaiter& operator=(const DispatchingWaiter&) = delete;

  // True when `completion` was signalled; false when `limit` passed first or the waiter is (or
  // becomes) abandoned.
  bool Wait(Completion& completion, std::chrono::milliseconds limit) final;
  // Runs `job` on a new thread and dispatches events until it has ended (true). When the waiter
  // is abandoned during the job, returns false as soon as the wait ends and leaves the job
  // running detached.
  bool Work(std::function<void()> job) final;

  // Ends every wait in progress with false and makes later waits return false at once.
  void Abandon();
  bool IsAbandoned() const { return abandoned_; }
  // How many waits are in progress (nested ones and Work included).
  int ActiveWaits() const { return activeWaits_; }

 protected:
  // Dispatches the window's events until `completion` is signalled, `limit` (none: no limit)
  // passes or the waiter is abandoned. Called with the completion not yet signalled.
  virtual void DispatchUntil(Completion& completion,
                             std::optional<std::chrono::milliseconds> limit) = 0;
  // Called by Abandon: the waits in progress are to end as soon as they can.
  virtual void EndWaits() {}

 private:
  bool Loop(Completion& completion, std::optional<std::chrono::milliseconds> limit);

  bool abandoned_ = false;
  int activeWaits_ = 0;
};

}  // namespace brevimo::window
