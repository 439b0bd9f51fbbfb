// QtWaiter: waits for an exchange, or runs a job on a worker thread, while the window's events
// keep flowing.
//
// The exchanges started on the window's thread are driven by that thread's event loop: while
// any QtWaiter exists, Qt socket notifiers and a timer feed them (net/socket_events.h). Each wait
// runs a nested QEventLoop that ends as soon as the completion is signalled (a queued quit is
// posted to the loop; there is no polling timer), when the limit passes, or when the waiter is
// abandoned because the window closed. Work runs its job on a thread of its
// own and waits for it the same way, without a limit. Waits nest: a click dispatched during a
// wait may start a run whose waits run inside the outer one. Only the GUI thread may call Wait,
// Work and Abandon.
#pragma once

#include <QObject>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "net/completion.h"
#include "window/dispatching_waiter.h"

class QEventLoop;

namespace brevimo {

class SocketEvents;

class QtWaiter final : public window::DispatchingWaiter {
 public:
  QtWaiter();
  ~QtWaiter() override;

 protected:
  // A nested event loop until the completion's wake or the limit quits it, or Abandon does.
  void DispatchUntil(Completion& completion,
                     std::optional<std::chrono::milliseconds> limit) override;
  void EndWaits() override;

 private:
  std::shared_ptr<SocketEvents> socketEvents_;  // this thread's, shared by its waiters
  std::vector<QEventLoop*> loops_;              // innermost last
};

}  // namespace brevimo
