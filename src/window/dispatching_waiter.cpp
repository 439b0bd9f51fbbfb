/*
 * Sends Wait and Work through Loop, which counts the wait and leaves the dispatching to
 * DispatchUntil.
 */
#include "window/dispatching_waiter.h"

#include <utility>

namespace brevimo::window {

bool DispatchingWaiter::Wait(Completion& completion, std::chrono::milliseconds limit) {
  return Loop(completion, limit);
}

bool DispatchingWaiter::Work(std::function<void()> job) {
  if (abandoned_) return false;
  return Loop(*RunDetached(std::move(job)), std::nullopt);
}

void DispatchingWaiter::Abandon() {
  abandoned_ = true;
  EndWaits();
}

bool DispatchingWaiter::Loop(Completion& completion,
                             std::optional<std::chrono::milliseconds> limit) {
  if (abandoned_) return false;
  if (completion.IsSignalled()) return true;
  ++activeWaits_;
  DispatchUntil(completion, limit);
  --activeWaits_;
  // `abandoned_` is tested again since an event dispatched meanwhile may have called Abandon; it
  // wins even over a completion that was signalled.
  if (abandoned_) return false;
  return completion.IsSignalled();
}

}  // namespace brevimo::window
