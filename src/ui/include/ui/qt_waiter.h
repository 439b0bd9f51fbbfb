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
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "net/completion.h"

class QEventLoop;

namespace brevimo {

class SocketEvents;

class QtWaiter final : public Waiter {
 public:
  QtWaiter();
  QtWaiter(const QtWaiter&) = delete;
  QtWaiter& operator=(const QtWaiter&) = delete;
  ~QtWaiter() override;

  // True when `completion` was signalled; false when `limit` passed first or the waiter is (or
  // becomes) abandoned. An abandoned waiter returns false at once, without dispatching events.
  bool Wait(Completion& completion, std::chrono::milliseconds limit) override;

  // Runs `job` on a new thread and dispatches events until it has ended (true). When the waiter
  // is abandoned during the job, returns false at once and leaves the job running detached; an
  // abandoned waiter returns false without starting the job.
  bool Work(std::function<void()> job) override;

  // Ends every wait in progress with false and makes later waits return false at once.
  void Abandon();
  bool IsAbandoned() const { return abandoned_; }
  // How many waits are in progress (nested ones and Work included).
  int ActiveWaits() const { return static_cast<int>(loops_.size()); }

 private:
  // The event loop of Wait and Work: no limit when `limit` is empty.
  bool Loop(Completion& completion, std::optional<std::chrono::milliseconds> limit);

  std::shared_ptr<SocketEvents> socketEvents_;  // this thread's, shared by its waiters
  bool abandoned_ = false;
  std::vector<QEventLoop*> loops_;  // innermost last
};

}  // namespace brevimo
