#include "net/completion.h"

#include <thread>
#include <utility>

#include "exchange.h"

namespace brevimo {

// The wake callbacks run under the lock, so once RemoveWake() has returned a callback is neither
// running nor about to run; a callback therefore must not call back into this Completion. The
// waiting threads are notified after the lock is released so that they do not wake only to block
// on it again.
void Completion::Signal() {
  {
    std::lock_guard lock(mutex_);
    if (done_.load(std::memory_order_relaxed)) return;
    for (auto& [id, wake] : wakes_) {
      if (wake) wake();
    }
    wakes_.clear();
    done_.store(true, std::memory_order_release);
  }
  signalled_.notify_all();
}

bool Completion::IsSignalled() const { return done_.load(std::memory_order_acquire); }

bool Completion::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return signalled_.wait_for(lock, limit, [this] { return done_.load(); });
}

Completion::WakeId Completion::AddWake(std::function<void()> wake) {
  std::unique_lock lock(mutex_);
  WakeId id = nextId_++;
  if (done_) {
    lock.unlock();
    if (wake) wake();
    return id;
  }
  wakes_.emplace(id, std::move(wake));
  return id;
}

void Completion::RemoveWake(WakeId id) {
  std::lock_guard lock(mutex_);
  wakes_.erase(id);
}

std::shared_ptr<Completion> RunDetached(std::function<void()> job) {
  auto done = std::make_shared<Completion>();
  std::thread([job = std::move(job), done] {
    job();
    done->Signal();
  }).detach();
  return done;
}

bool Waiter::Work(std::function<void()> job) {
  job();
  return true;
}

// The driver decides: the libcurl one runs this thread's transfers meanwhile.
bool BlockingWaiter::Wait(Completion& completion, std::chrono::milliseconds limit) {
  return driver::BlockingWait(completion, limit);
}

}  // namespace brevimo
