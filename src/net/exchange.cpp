#include "exchange.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "answer_steps.h"

namespace brevimo {
namespace {

using Clock = std::chrono::steady_clock;

// Every exchange whose worker is running, so that CancelAllHttpRequests() can reach them. Its
// mutex is the driver lock.
struct Registry {
  std::mutex mutex;
  std::unordered_set<PendingExchange*> live;
};

Registry& TheRegistry() {
  static auto* registry = new Registry;  // never freed: detached workers may use it at exit
  return *registry;
}

// Worker threads. Each exchange has a thread to itself for as long as it runs; a thread whose
// exchange has ended waits a while for the next one instead of exiting, because creating a thread
// costs a good part of a loopback request's whole client-side work. Idle threads are never joined:
// at exit they simply vanish with the process.
class WorkerThreads {
 public:
  // Runs `job` on an idle thread, or on a new one; throws std::system_error when none can start.
  // The sleeping thread is woken after the lock is released, so that it does not wake only to
  // block on the lock again.
  void Run(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (idle_ > jobs_.size()) {
        jobs_.push_back(std::move(job));
        job = nullptr;
      }
    }
    if (!job) {
      wake_.notify_one();
      return;
    }
    std::thread([this, first = std::move(job)]() mutable {
      first();
      first = nullptr;
      Park();
    }).detach();
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;
  static constexpr std::chrono::seconds kIdleLife{30};

  void Park() {
    std::unique_lock lock(mutex_);
    while (idle_ < kMaxIdle) {
      ++idle_;
      const bool got = wake_.wait_for(lock, kIdleLife, [this] { return !jobs_.empty(); });
      --idle_;
      if (!got) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
};

WorkerThreads& TheWorkers() {
  static auto* workers = new WorkerThreads;  // never freed: idle threads wait on it until exit
  return *workers;
}

// Turns with each server: at most HttpLimits::maxPerHost exchanges with one scheme, host and
// port at a time, the waiting ones served first come, first served.
class HostTurns {
 public:
  // Waits for a turn with `server`; false when the exchange was cancelled first.
  bool Take(const std::string& server, int limit, const std::atomic<bool>& cancelled) {
    std::unique_lock lock(mutex_);
    Server& s = servers_[server];
    const std::uint64_t ticket = nextTicket_++;
    s.waiting.push_back(ticket);
    freed_.wait(lock, [&] {
      return cancelled.load() || (s.waiting.front() == ticket && s.running < std::max(1, limit));
    });
    s.waiting.erase(std::find(s.waiting.begin(), s.waiting.end(), ticket));
    const bool granted = !cancelled.load();
    if (granted) {
      ++s.running;
    } else {
      Forget(server, s);
    }
    lock.unlock();
    freed_.notify_all();  // the next in line may go now
    return granted;
  }

  void Give(const std::string& server) {
    {
      std::lock_guard lock(mutex_);
      Server& s = servers_[server];
      --s.running;
      Forget(server, s);
    }
    freed_.notify_all();
  }

  // Wakes the waiting exchanges so that a cancelled one notices.
  void WakeAll() {
    { std::lock_guard lock(mutex_); }  // a waiter between its check and its sleep is asleep now
    freed_.notify_all();
  }

 private:
  struct Server {
    std::deque<std::uint64_t> waiting;  // tickets, first come first
    int running = 0;
  };

  // Drops a server nobody runs or waits for, so the map stays as small as the servers in use.
  void Forget(const std::string& server, const Server& s) {
    if (s.running == 0 && s.waiting.empty()) servers_.erase(server);
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t nextTicket_ = 0;
  std::unordered_map<std::string, Server> servers_;
};

HostTurns& TheHostTurns() {
  static auto* turns = new HostTurns;  // never freed: detached workers may use it at exit
  return *turns;
}

void Cancel(PendingExchange& exchange) {
  {
    std::lock_guard lock(DriverLock());
    exchange.cancelled = true;
    driver::Wake(exchange);
  }
  TheHostTurns().WakeAll();
}

// Holds a turn with the server of `plan` ("scheme://host:port") while the exchange runs; not
// held when the exchange was cancelled while waiting for it.
class Turn {
 public:
  Turn(const RequestPlan& plan, PendingExchange& exchange)
      : server_(plan.scheme + "://" + plan.host + ":" + std::to_string(plan.port)),
        held_(TheHostTurns().Take(server_, exchange.limits.maxPerHost, exchange.cancelled)) {}
  ~Turn() {
    if (held_) TheHostTurns().Give(server_);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  bool held() const { return held_; }

 private:
  std::string server_;
  bool held_;
};

class LiveEntry {
 public:
  explicit LiveEntry(PendingExchange& exchange) : exchange_(exchange) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.live.insert(&exchange_);
  }
  ~LiveEntry() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.live.erase(&exchange_);
  }
  LiveEntry(const LiveEntry&) = delete;
  LiveEntry& operator=(const LiveEntry&) = delete;

 private:
  PendingExchange& exchange_;
};

void SetUpOnce() {
  static const bool done = [] {
    driver::SetUp();
    return true;
  }();
  (void)done;
}

// Plans the exchange once, refusing what cannot be sent, then runs it through the driver in its
// turn with the server.
HttpResult Exchange(PendingExchange& exchange) {
  if (exchange.cancelled.load()) return Failed(HttpErrorCode::kCancelled);
  RequestPlan plan;
  if (HttpError error = PlanRequest(exchange.input, plan)) {
    HttpResult refused;
    refused.error = std::move(error);
    return refused;
  }
  const Turn turn(plan, exchange);
  if (!turn.held()) return Failed(HttpErrorCode::kCancelled);
  return driver::Perform(exchange, std::move(plan));
}

void RunExchange(const std::shared_ptr<PendingExchange>& exchange) {
  HttpResult result;
  {
    LiveEntry entry(*exchange);
    try {
      result = Exchange(*exchange);
    } catch (...) {  // out of memory: the exchange fails like any other
      result = Failed(HttpErrorCode::kReadFailed, "out of memory");
    }
  }
  {
    std::lock_guard lock(exchange->mutex);
    if (!exchange->abandoned) exchange->result = std::move(result);
  }
  exchange->completion.Signal();
}

// True when the waiter gave up because the wait limit passed rather than for a reason of its
// own. Measured here, since Waiter::Wait only says that it gave up; coarse timers (the window's)
// may end a wait up to 5% early.
bool WaitLimitPassed(Clock::time_point start, std::chrono::milliseconds limit) {
  return Clock::now() - start >= limit - limit / 20;
}

}  // namespace

std::mutex& DriverLock() { return TheRegistry().mutex; }

std::shared_ptr<PendingExchange> StartHttpRequest(HttpRequestInput input,
                                                  const HttpLimits& limits) {
  SetUpOnce();  // the driver's global set-up, once, before any worker runs
  auto exchange = std::make_shared<PendingExchange>(std::move(input), limits);
  try {
    TheWorkers().Run([exchange] { RunExchange(exchange); });
  } catch (...) {  // no thread: the exchange fails at once
    {
      std::lock_guard lock(exchange->mutex);
      exchange->result.error = Error(HttpErrorCode::kCancelled, "no worker thread could start");
    }
    exchange->completion.Signal();
  }
  return exchange;
}

HttpResult AwaitHttpRequest(const std::shared_ptr<PendingExchange>& exchange, Waiter& waiter) {
  if (!exchange) return Failed(HttpErrorCode::kCancelled);
  const auto start = Clock::now();
  const bool done = waiter.Wait(exchange->completion, exchange->limits.waitLimit);
  {
    std::lock_guard lock(exchange->mutex);
    if (done && !exchange->abandoned && !exchange->taken) {
      exchange->taken = true;
      return std::move(exchange->result);
    }
    exchange->abandoned = true;
    exchange->result = HttpResult{};
  }
  if (done) return Failed(HttpErrorCode::kCancelled, "result already taken or abandoned");
  Cancel(*exchange);  // let the worker end soon; its result goes nowhere
  if (WaitLimitPassed(start, exchange->limits.waitLimit))
    return Failed(HttpErrorCode::kTimedOut, "wait limit passed");
  return Failed(HttpErrorCode::kCancelled, "the wait was given up");
}

HttpResult HttpRequest(HttpRequestInput input, Waiter& waiter, const HttpLimits& limits) {
  return AwaitHttpRequest(StartHttpRequest(std::move(input), limits), waiter);
}

void CancelAllHttpRequests() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  for (PendingExchange* exchange : registry.live) {
    exchange->cancelled = true;
    driver::Wake(*exchange);
  }
  TheHostTurns().WakeAll();
}

}  // namespace brevimo
