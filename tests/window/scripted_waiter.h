// ScriptedWaiter: a window's waiter for tests, whose "events" are a function of the test's.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "window/dispatching_waiter.h"

namespace brevimo::window {

// A window's waiter whose "events" are `during`, run once at the start of each wait; the wait
// then sleeps until the completion is signalled, the limit passes or the waiter is abandoned.
class ScriptedWaiter final : public DispatchingWaiter {
 public:
  std::function<void(Completion&)> during;
  int dispatches = 0;
  int endWaits = 0;

 protected:
  void DispatchUntil(Completion& completion,
                     std::optional<std::chrono::milliseconds> limit) override {
    ++dispatches;
    if (during) during(completion);
    if (!IsAbandoned()) completion.WaitFor(limit.value_or(std::chrono::seconds(10)));
  }
  void EndWaits() override { ++endWaits; }
};

}  // namespace brevimo::window
