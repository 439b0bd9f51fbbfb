// The part of an exchange that every driver shares: the worker threads, the caller's wait, the
// abandon and cancel rules of net/http_request.h. A driver supplies the three functions of
// namespace `driver`; exchange.cpp supplies StartHttpRequest, AwaitHttpRequest, HttpRequest and
// CancelAllHttpRequests.
//
// - driver::SetUp runs once, before the first exchange starts.
// - driver::Perform runs one exchange on its worker, from the plan of its input (the input was
//   not refused), and returns its result; it writes nothing else the caller can see. It checks
//   `cancelled` often enough that a cancel ends it soon.
// - driver::Wake is called, with DriverLock() held, right after `cancelled` was set: it makes a
//   blocked Perform notice, through `driverHandle`, which Perform sets and clears under
//   DriverLock().
#pragma once

#include <atomic>
#include <mutex>

#include "net/http_request.h"
#include "net/request_plan.h"

namespace brevimo {

// One exchange as seen by both sides: the caller's thread (Await, cancel) and the worker. The
// worker reads the input and writes only `result`; once `abandoned` is set it writes nothing.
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

  void* driverHandle = nullptr;  // guarded by DriverLock(); what driver::Wake reaches
};

std::mutex& DriverLock();

namespace driver {
void SetUp();
HttpResult Perform(PendingExchange& exchange, RequestPlan plan);
void Wake(PendingExchange& exchange);
}  // namespace driver

}  // namespace brevimo
