// The part of an exchange that every driver shares: the caller's wait, the abandon and cancel
// rules of net/http_request.h, the registry of live exchanges and the turns with each server.
// exchange.cpp supplies StartHttpRequest, AwaitHttpRequest, HttpRequest and
// CancelAllHttpRequests; a driver supplies the functions of namespace `driver`:
//
// - SetUp runs once, before the first exchange starts.
// - Start takes an exchange whose plan was not refused and runs it, in its turn with the server
//   (AskTurn, or TakeTurn on a thread of its own), until it calls Deliver exactly once. It checks
//   `cancelled` often enough that a cancel ends it soon.
// - Wake is called, with DriverLock(exchange) held, right after `cancelled` was set: it makes the
//   exchange's driver notice, through `driverHandle`, which the driver sets and clears under
//   DriverLock(exchange).
// - BlockingWait is what BlockingWaiter does on the calling thread: wait until `completion` is
//   signalled or `limit` passes, running whatever the driver runs on this thread meanwhile.
// - Abandon is called on the caller's thread once the caller stopped waiting (the exchange is
//   cancelled and its result will go nowhere), so that a driver working on that thread can let go
//   of the exchange at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/http_request.h"
#include "net/request_plan.h"

namespace brevimo {

// What is locked by several threads at once sits on cache lines of its own, so that threads that
// take different locks do not take the lines from one another.
inline constexpr std::size_t kCacheLineBytes = 64;

// One exchange as seen by both sides: the caller's thread (Await, cancel) and the driver. The
// driver reads the input and writes only `result`, through Deliver; once `abandoned` is set
// nothing is written.
class PendingExchange {
 public:
  PendingExchange(HttpRequestInput in, const HttpLimits& lim) : input(std::move(in)), limits(lim) {}

  const HttpRequestInput input;
  const HttpLimits limits;
  Completion completion;
  std::atomic<bool> cancelled{false};

  std::mutex mutex;  // guards the three below
  HttpResult result;
  bool abandoned = false;
  bool taken = false;

  void* driverHandle = nullptr;  // guarded by DriverLock(*this); what driver::Wake reaches

  // The neighbours in the registry of live exchanges (exchange.cpp), guarded by DriverLock.
  PendingExchange* previousLive = nullptr;
  PendingExchange* nextLive = nullptr;
};

// The lock that guards the exchange's driverHandle (shared with a few other exchanges).
std::mutex& DriverLock(const PendingExchange& exchange);

// Ends the exchange with `result`: the caller gets it unless it stopped waiting, the exchange
// leaves the registry that CancelAllHttpRequests reaches, and the completion is signalled.
void Deliver(PendingExchange& exchange, HttpResult result);

// "scheme://host:port": what the turns with one server count.
std::string ServerOf(const RequestPlan& plan);

// Turns with each server: at most `limit` exchanges with one server at a time in the whole
// process, the waiting ones served first come, first served.
// - AskTurn: either grants the turn at once (returns 0, `granted` is not called) or queues the
//   request and returns its ticket; `granted` runs later, on the thread that gave a turn back,
//   with the turns' lock held, so it must only note the grant and wake its owner.
// - WithdrawTurn: drops a queued ticket, or gives the turn back when it was granted meanwhile.
//   Once it has returned, `granted` is not running.
// - TakeTurn: blocks until the turn is granted (true) or `cancelled` is set (false).
using TurnTicket = std::uint64_t;
TurnTicket AskTurn(const std::string& server, int limit, std::function<void()> granted);
void WithdrawTurn(const std::string& server, TurnTicket ticket);
bool TakeTurn(const std::string& server, int limit, const std::atomic<bool>& cancelled);
void GiveTurn(const std::string& server);

namespace driver {
void SetUp();
void Start(std::shared_ptr<PendingExchange> exchange, RequestPlan plan);
void Wake(PendingExchange& exchange);
bool BlockingWait(Completion& completion, std::chrono::milliseconds limit);
void Abandon(PendingExchange& exchange);
}  // namespace driver

}  // namespace brevimo
