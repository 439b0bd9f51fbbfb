// Win32Waiter: waits for an exchange's worker, or runs a job on a worker thread, while the
// window's messages keep flowing.
//
// Each wait sleeps in MsgWaitForMultipleObjectsEx on an event that the completion's wake sets,
// so it wakes as soon as the worker ends or a message arrives (no polling timer), dispatches the
// queued messages (through the window's key filter first) and sleeps again, until the
// completion is signalled, the limit passes or the waiter is abandoned (the window closed, or
// WM_QUIT arrived, which is posted again for the loop outside); an abandoned wait ends as soon as
// the message being dispatched returns. Waits nest: a click dispatched during a wait may start a
// run whose waits run inside the outer one. Only the thread that owns the window may call Wait,
// Work and Abandon.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>

#include "net/completion.h"
#include "window/dispatching_waiter.h"

namespace brevimo::winui {

// Sees a message before it is translated and dispatched; true when it took the message.
using MessageFilter = std::function<bool(const MSG&)>;

// Dispatches every queued message of this thread, each through `filter` first, and returns true;
// stops early, leaving the rest queued, as soon as `stop` says so. On WM_QUIT it posts the quit
// again and returns false.
bool DispatchQueuedMessages(const MessageFilter& filter, const std::function<bool()>& stop = {});

class Win32Waiter final : public window::DispatchingWaiter {
 public:
  ~Win32Waiter() override { Abandon(); }

  void SetMessageFilter(MessageFilter filter) { filter_ = std::move(filter); }

 protected:
  void DispatchUntil(Completion& completion,
                     std::optional<std::chrono::milliseconds> limit) override;

 private:
  // One sleep-and-dispatch loop over `event`; true when the event was set.
  bool WaitOnEvent(HANDLE event, Completion& completion,
                   std::optional<std::chrono::milliseconds> limit);

  MessageFilter filter_;
};

}  // namespace brevimo::winui
