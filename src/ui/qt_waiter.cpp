#include "ui/qt_waiter.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "net/socket_events.h"

namespace brevimo {
namespace {

// What a worker's wake callback may reach. The callback can still be running on the worker after
// RemoveWake has returned, so the loop is reached only through this guarded pointer, which the
// waiting thread clears before the loop goes away.
struct WakeTarget {
  std::mutex mutex;
  QEventLoop* loop = nullptr;
};

// Watches the sockets of this thread's exchanges with Qt's notifiers, and keeps their one timer,
// so that the window's own event loop drives them: no polling and no other thread. Shared by the
// thread's waiters; made by the first and gone with the last.
class QtSocketEvents final : public SocketEvents {
 public:
  QtSocketEvents() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      Bury();
      OnExchangeTimer();
    });
    DriveExchangesFrom(this);
  }
  ~QtSocketEvents() override {
    DriveExchangesFrom(nullptr);
    Bury();
  }
  QtSocketEvents(const QtSocketEvents&) = delete;
  QtSocketEvents& operator=(const QtSocketEvents&) = delete;

  void Watch(std::intptr_t socket, int want) override {
    Notifiers& n = notifiers_[socket];
    Set(n.read, socket, QSocketNotifier::Read, (want & kRead) != 0);
    Set(n.write, socket, QSocketNotifier::Write, (want & kWrite) != 0);
    if (want != kNone) return;
    // A notifier may be the one whose signal is running now, so it is deleted later.
    for (auto* old : {&n.read, &n.write}) {
      if (*old) graveyard_.push_back(std::move(*old));
    }
    notifiers_.erase(socket);
  }

  void SetTimer(long milliseconds) override {
    if (milliseconds < 0) {
      timer_.stop();
    } else {
      timer_.start(static_cast<int>(milliseconds));
    }
  }

 private:
  struct Notifiers {
    std::unique_ptr<QSocketNotifier> read, write;
  };

  void Set(std::unique_ptr<QSocketNotifier>& n, std::intptr_t socket, QSocketNotifier::Type type,
           bool on) {
    if (on && !n) {
      n = std::make_unique<QSocketNotifier>(static_cast<qintptr>(socket), type);
      const int ready = type == QSocketNotifier::Read ? kRead : kWrite;
      QObject::connect(n.get(), &QSocketNotifier::activated, [this, socket, ready] {
        Bury();
        OnExchangeSocket(socket, ready);
      });
    }
    if (n) n->setEnabled(on);
  }

  // Deletes the notifiers of sockets no longer watched. They are disabled, so none of them is
  // the one whose signal runs now.
  void Bury() { graveyard_.clear(); }

  std::unordered_map<std::intptr_t, Notifiers> notifiers_;
  std::vector<std::unique_ptr<QSocketNotifier>> graveyard_;
  QTimer timer_;
};

std::shared_ptr<SocketEvents> ThisThreadsSocketEvents() {
  thread_local std::weak_ptr<QtSocketEvents> shared;
  std::shared_ptr<QtSocketEvents> events = shared.lock();
  if (!events) {
    events = std::make_shared<QtSocketEvents>();
    shared = events;
  }
  return events;
}

}  // namespace

QtWaiter::QtWaiter() : socketEvents_(ThisThreadsSocketEvents()) {}

QtWaiter::~QtWaiter() { Abandon(); }

void QtWaiter::DispatchUntil(Completion& completion,
                             std::optional<std::chrono::milliseconds> limit) {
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

  // The worker may have ended between the caller's check and AddWake; the wake then already ran and
  // its posted quit ends the loop as soon as it starts.
  loops_.push_back(&loop);
  loop.exec();
  loops_.erase(std::find(loops_.begin(), loops_.end(), &loop));

  completion.RemoveWake(wakeId);
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    target->loop = nullptr;
  }
}

void QtWaiter::EndWaits() {
  for (QEventLoop* loop : loops_) loop->quit();
}

}  // namespace brevimo
