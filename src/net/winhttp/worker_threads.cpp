// Runs each WinHTTP exchange on a worker thread of its own: WinHTTP's synchronous calls block,
// and the caller's thread (the window's) must stay free. The caller waits on the completion.
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "answer_steps.h"
#include "exchange.h"
#include "worker.h"

namespace brevimo {
namespace {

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

// Runs the exchange in its turn with the server.
HttpResult InTurn(PendingExchange& exchange, RequestPlan plan) {
  const std::string server = ServerOf(plan);
  if (!TakeTurn(server, exchange.limits.maxPerHost, exchange.cancelled))
    return Failed(HttpErrorCode::kCancelled);
  HttpResult result;
  try {
    result = PerformOnWorker(exchange, std::move(plan));
  } catch (...) {  // out of memory: the exchange fails like any other
    result = Failed(HttpErrorCode::kReadFailed, "out of memory");
  }
  GiveTurn(server);
  return result;
}

}  // namespace

namespace driver {

void Start(std::shared_ptr<PendingExchange> exchange, RequestPlan plan) {
  try {
    TheWorkers().Run([exchange, plan = std::move(plan)]() mutable {
      if (exchange->cancelled.load()) {
        Deliver(*exchange, Failed(HttpErrorCode::kCancelled));
        return;
      }
      Deliver(*exchange, InTurn(*exchange, std::move(plan)));
    });
  } catch (const std::system_error&) {  // no thread: the exchange fails at once
    Deliver(*exchange, Failed(HttpErrorCode::kCancelled, "no worker thread could start"));
  }
}

bool BlockingWait(Completion& completion, std::chrono::milliseconds limit) {
  return completion.WaitFor(limit);
}

void Abandon(PendingExchange&) {}  // the worker notices the cancel and ends on its own

}  // namespace driver
}  // namespace brevimo
