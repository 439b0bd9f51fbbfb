#include "ui/qt_waiter.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <mutex>

namespace brevimo {
namespace {

// What a worker's wake callback may reach. The callback can still be running on the worker after
// RemoveWake has returned, so the loop is reached only through this guarded pointer, which the
// waiting thread clears before the loop goes away.
struct WakeTarget {
  std::mutex mutex;
  QEventLoop* loop = nullptr;
};

}  // namespace

QtWaiter::~QtWaiter() { Abandon(); }

bool QtWaiter::Wait(Completion& completion, std::chrono::milliseconds limit) {
  return Loop(completion, limit);
}

bool QtWaiter::Work(std::function<void()> job) {
  if (abandoned_) return false;
  return Loop(*RunDetached(std::move(job)), std::nullopt);
}

bool QtWaiter::Loop(Completion& completion, std::optional<std::chrono::milliseconds> limit) {
  if (abandoned_) return false;
  if (completion.IsSignalled()) return true;

  QEventLoop loop;
  auto target = std::make_shared<WakeTarget>();
  target->loop = &loop;
  const Completion::WakeId wakeId = completion.AddWake([target] {
    std::lock_guard<std::mutex> lock(target->mutex);
    if (target->loop == nullptr) return;
    // Posting is thread-safe; the call runs on the loop's thread, and the posted event is
    // dropped with the loop should the loop be gone by then.
    QEventLoop* loop = target->loop;
    QMetaObject::invokeMethod(
        loop, [loop] { loop->quit(); }, Qt::QueuedConnection);
  });

  QTimer limitTimer;
  if (limit) {
    limitTimer.setSingleShot(true);
    limitTimer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&limitTimer, &QTimer::timeout, &loop, &QEventLoop::quit);
    limitTimer.start(std::max<std::chrono::milliseconds>(*limit, std::chrono::milliseconds{0}));
  }

  // The worker may have ended between the first check and AddWake; the wake then already ran and
  // its posted quit ends the loop as soon as it starts.
  loops_.push_back(&loop);
  loop.exec();
  loops_.erase(std::find(loops_.begin(), loops_.end(), &loop));

  completion.RemoveWake(wakeId);
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    target->loop = nullptr;
  }
  if (abandoned_) return false;
  return completion.IsSignalled();
}

void QtWaiter::Abandon() {
  abandoned_ = true;
  for (QEventLoop* loop : loops_) loop->quit();
}

}  // namespace brevimo
