// The libcurl driver's loop: every thread that starts exchanges has one multi handle for them,
// driven on that thread itself, so that no exchange is handed to another thread and back. The
// thread drives it while it waits in BlockingWaiter (poll() on the transfers' sockets), or its
// own event loop drives it through SocketEvents (a window). Connections stay open in the multi
// handle's cache after an exchange, for the thread's next exchanges with the same server.
//
// An exchange waits in the loop for its turn with the server before its transfer joins the multi
// handle. Transfers end when libcurl says so, or from our side when cancelled or stalled. Another
// thread reaches the loop only through Wake(), which writes to the loop's eventfd.
#include <curl/curl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "exchange.h"
#include "net/socket_events.h"
#include "transfer.h"

namespace brevimo {
namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNever = Clock::time_point::max();
// Per thread. A batch that keeps several addresses in flight on one thread talks to each of its
// servers over up to HttpLimits::maxPerHost connections, and runs as many transfers at once as
// its addresses have services: room for both, so that neither connections nor handles are made
// afresh for every address. A thread that asks fewer servers never fills either.
constexpr long kKeptConnections = 64;
constexpr std::size_t kSpareHandles = 128;

// What libcurl wants of a socket (CURL_POLL_*) as SocketEvents::Want bits.
int WantOf(int what) {
  int want = SocketEvents::kNone;
  if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) want |= SocketEvents::kRead;
  if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) want |= SocketEvents::kWrite;
  return want;
}

// Whole milliseconds from now until `when` (rounded up), between 0 and a minute: a loop that
// sleeps that long looks again at the latest after a minute.
int MillisecondsUntil(Clock::time_point when) {
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60'000));
}

class TransferLoop {
 public:
  TransferLoop();
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  void Add(std::shared_ptr<PendingExchange> exchange, RequestPlan plan);
  // Drives the transfers until `completion` is signalled (true) or `limit` passes (false).
  bool WaitFor(Completion& completion, std::chrono::milliseconds limit);
  // Ends the exchange's transfer at once when it is this loop's.
  void Abandon(PendingExchange& exchange);
  // From any thread: makes the loop look at its transfers soon.
  void Wake();

  void UseEvents(SocketEvents* events);
  void OnSocket(curl_socket_t socket, int ready);
  void OnTimer();

 private:
  struct Queued {  // waiting for a turn with its server
    std::unique_ptr<Transfer> transfer;
    TurnTicket ticket;
  };

  static int SocketCallback(CURL*, curl_socket_t socket, int what, void* self, void*);
  static int TimerCallback(CURLM*, long ms, void* self);

  void Join(std::unique_ptr<Transfer> transfer);
  void Finish(Transfer* transfer, CURLcode code);
  void Sweep();
  bool AdmitQueued();
  void FinishDone();
  void Drop(Queued& queued);
  void PollOnce(Clock::time_point until);
  void Act(curl_socket_t socket, int ready);
  void RunDueTimer();
  void Settle();
  Clock::time_point NextDeadline() const;
  void Reschedule();
  void DrainWake();
  void Own(PendingExchange& exchange, bool own);

  CURLM* multi_ = nullptr;
  int wakeFd_ = -1;
  std::thread::id owner_ = std::this_thread::get_id();
  SocketEvents* events_ = nullptr;
  // What libcurl wants of each socket (WantOf): a few dozen at most, so a plain list, which a
  // transfer's socket leaving and coming back does not make allocate.
  std::vector<std::pair<curl_socket_t, int>> sockets_;
  Clock::time_point curlDue_ = kNever;
  std::vector<std::unique_ptr<Transfer>> running_;
  std::vector<Queued> queued_;
  std::vector<pollfd> pollfds_;
  std::vector<SpareHandle> spares_;  // of ended transfers, for the next ones
};

TransferLoop::TransferLoop() {
  multi_ = curl_multi_init();
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (multi_ == nullptr) return;
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &SocketCallback);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &TimerCallback);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // libcurl's default sizes the cache by the transfers running at the moment, which closes the
  // connections of a run that asks its servers one after another.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kKeptConnections);
}

// Whatever is still running or queued ends as cancelled; the kept connections close.
TransferLoop::~TransferLoop() {
  events_ = nullptr;  // may be gone already at thread exit
  for (Queued& q : queued_) Drop(q);
  queued_.clear();
  while (!running_.empty()) {
    running_.back()->exchange().cancelled = true;
    Finish(running_.back().get(), CURLE_ABORTED_BY_CALLBACK);
  }
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

int TransferLoop::SocketCallback(CURL*, curl_socket_t socket, int what, void* self, void*) {
  auto& loop = *static_cast<TransferLoop*>(self);
  const int want = WantOf(what);  // kNone for CURL_POLL_REMOVE
  auto& sockets = loop.sockets_;
  const auto it = std::find_if(sockets.begin(), sockets.end(),
                               [socket](const auto& entry) { return entry.first == socket; });
  if (it == sockets.end()) {
    if (want != SocketEvents::kNone) sockets.emplace_back(socket, want);
  } else if (want == SocketEvents::kNone) {
    *it = sockets.back();
    sockets.pop_back();
  } else {
    it->second = want;
  }
  if (loop.events_ != nullptr) loop.events_->Watch(socket, want);
  return 0;
}

int TransferLoop::TimerCallback(CURLM*, long ms, void* self) {
  auto& loop = *static_cast<TransferLoop*>(self);
  loop.curlDue_ = ms < 0 ? kNever : Clock::now() + std::chrono::milliseconds(ms);
  if (loop.events_ != nullptr) loop.Reschedule();
  return 0;
}

// The exchange's driver handle points at this loop while the loop holds it, so that a cancel
// from another thread can wake the loop.
void TransferLoop::Own(PendingExchange& exchange, bool own) {
  std::lock_guard lock(DriverLock(exchange));
  exchange.driverHandle = own ? this : nullptr;
}

void TransferLoop::Add(std::shared_ptr<PendingExchange> exchange, RequestPlan plan) {
  HttpResult failure;
  SpareHandle spare;
  if (!spares_.empty()) {
    spare = std::move(spares_.back());
    spares_.pop_back();
  }
  std::unique_ptr<Transfer> transfer =
      Transfer::Make(exchange, std::move(plan), std::move(spare), failure);
  if (!transfer || multi_ == nullptr || wakeFd_ < 0) {
    if (!failure.error) failure = Failed(HttpErrorCode::kReadFailed, "out of memory");
    Deliver(*exchange, std::move(failure));
    return;
  }
  Own(*exchange, true);
  // The grant may come from another thread. It cannot come after WithdrawTurn (see Drop), so the
  // transfer is still there; once the flag is set this thread may end the transfer at any time.
  Transfer* waiting = transfer.get();
  const TurnTicket ticket =
      AskTurn(transfer->server(), exchange->limits.maxPerHost, [this, waiting] {
        waiting->turnGranted.store(true);
        Wake();
      });
  if (ticket != 0) {
    queued_.push_back(Queued{std::move(transfer), ticket});
    return;
  }
  Join(std::move(transfer));
  Settle();  // it may have ended already, answered on a kept connection
}

// Adds the transfer to the multi handle and lets libcurl start it at once (it asks for a timeout
// of 0 for a new transfer): on a kept connection the request goes out now, without a round of
// the loop first.
void TransferLoop::Join(std::unique_ptr<Transfer> transfer) {
  Transfer* t = transfer.get();
  running_.push_back(std::move(transfer));
  if (curl_multi_add_handle(multi_, t->easy()) != CURLM_OK) {
    Finish(t, CURLE_OUT_OF_MEMORY);
    return;
  }
  RunDueTimer();
}

void TransferLoop::Finish(Transfer* transfer, CURLcode code) {
  curl_multi_remove_handle(multi_, transfer->easy());
  const auto it = std::find_if(running_.begin(), running_.end(),
                               [transfer](const auto& t) { return t.get() == transfer; });
  std::unique_ptr<Transfer> owned = std::move(*it);
  running_.erase(it);
  HttpResult result = owned->Result(code);
  std::shared_ptr<PendingExchange> exchange = owned->shared();
  GiveTurn(owned->server());
  if (spares_.size() < kSpareHandles) spares_.push_back(owned->Recycle());
  owned.reset();
  Own(*exchange, false);
  Deliver(*exchange, std::move(result));
}

// Ends what libcurl finished and what ended on our side, then lets in the queued transfers whose
// turn came. An admitted transfer starts at once and may end at once, giving back a turn that
// lets in another: hence the rounds until none is admitted.
void TransferLoop::Sweep() {
  FinishDone();
  const Clock::time_point now = Clock::now();
  for (std::size_t i = 0; i < running_.size();) {
    Transfer* t = running_[i].get();
    if (t->cancelled() || t->Stalled(now)) {
      Finish(t, CURLE_ABORTED_BY_CALLBACK);
    } else {
      ++i;
    }
  }
  while (AdmitQueued()) FinishDone();
}

// Ends the transfers libcurl reports as done.
void TransferLoop::FinishDone() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* transfer = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &transfer);
    const CURLcode code = msg->data.result;
    if (transfer != nullptr) Finish(transfer, code);
  }
}

// Starts the queued transfers whose turn came and ends the cancelled ones; true when it started
// any.
bool TransferLoop::AdmitQueued() {
  bool joined = false;
  for (std::size_t i = 0; i < queued_.size();) {
    Queued& q = queued_[i];
    const bool cancelled = q.transfer->cancelled();
    if (!cancelled && !q.transfer->turnGranted.load()) {
      ++i;
      continue;
    }
    Queued taken = std::move(q);
    queued_.erase(queued_.begin() + static_cast<std::ptrdiff_t>(i));
    if (!cancelled) {
      Join(std::move(taken.transfer));
      joined = true;
      continue;
    }
    Drop(taken);
  }
  return joined;
}

// Ends a queued transfer as cancelled, without its turn.
void TransferLoop::Drop(Queued& queued) {
  WithdrawTurn(queued.transfer->server(), queued.ticket);
  Own(queued.transfer->exchange(), false);
  Deliver(queued.transfer->exchange(), Failed(HttpErrorCode::kCancelled));
}

void TransferLoop::Abandon(PendingExchange& exchange) {
  {
    std::lock_guard lock(DriverLock(exchange));
    if (exchange.driverHandle != this) return;
  }
  Settle();  // it is cancelled: this ends it, and closes its connection
}

void TransferLoop::Wake() {
  if (std::this_thread::get_id() == owner_) {
    // A waiting loop looks before it sleeps again; an event loop is told to look soon.
    if (events_ != nullptr) events_->SetTimer(0);
    return;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

void TransferLoop::DrainWake() {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
}

Clock::time_point TransferLoop::NextDeadline() const {
  Clock::time_point next = curlDue_;
  for (const auto& t : running_) next = std::min(next, t->StallDeadline());
  return next;
}

void TransferLoop::Act(curl_socket_t socket, int ready) {
  int running = 0;
  curl_multi_socket_action(multi_, socket, ready, &running);
}

void TransferLoop::RunDueTimer() {
  if (Clock::now() < curlDue_) return;
  curlDue_ = kNever;  // libcurl sets the next one from inside the call
  Act(CURL_SOCKET_TIMEOUT, 0);
}

// Lets libcurl act on a due timer, ends and admits what is due and, driven by an event loop,
// sets the loop's next timer.
void TransferLoop::Settle() {
  RunDueTimer();
  Sweep();
  if (events_ != nullptr) Reschedule();
}

// One round of the waiting thread's own loop: sleeps in poll() until a socket is ready, the loop
// is woken or `until` comes, then lets libcurl act and sweeps.
void TransferLoop::PollOnce(Clock::time_point until) {
  pollfds_.clear();
  pollfds_.push_back(pollfd{wakeFd_, POLLIN, 0});
  for (const auto& [socket, want] : sockets_) {
    const short events = static_cast<short>(((want & SocketEvents::kRead) != 0 ? POLLIN : 0) |
                                            ((want & SocketEvents::kWrite) != 0 ? POLLOUT : 0));
    pollfds_.push_back(pollfd{socket, events, 0});
  }
  if (poll(pollfds_.data(), pollfds_.size(), MillisecondsUntil(until)) > 0) {
    if (pollfds_[0].revents != 0) DrainWake();
    for (std::size_t i = 1; i < pollfds_.size(); ++i) {
      const short got = pollfds_[i].revents;
      if (got == 0) continue;
      int ready = 0;
      if ((got & (POLLIN | POLLHUP | POLLERR)) != 0) ready |= CURL_CSELECT_IN;
      if ((got & POLLOUT) != 0) ready |= CURL_CSELECT_OUT;
      if ((got & POLLERR) != 0) ready |= CURL_CSELECT_ERR;
      Act(pollfds_[i].fd, ready);
    }
  }
  RunDueTimer();
  Sweep();
}

bool TransferLoop::WaitFor(Completion& completion, std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  // The completion may be another thread's to signal (an exchange of its loop): wake this one.
  const Completion::WakeId wake = completion.AddWake([this] { Wake(); });
  Sweep();
  bool done = completion.IsSignalled();
  while (!done && Clock::now() < end) {
    PollOnce(std::min(end, NextDeadline()));
    done = completion.IsSignalled();
  }
  completion.RemoveWake(wake);
  if (events_ != nullptr) Reschedule();
  return done;
}

// ---- driven by the thread's own event loop ----------------------------------------------------

void TransferLoop::Reschedule() {
  const Clock::time_point next = NextDeadline();
  if (next == kNever) {
    events_->SetTimer(-1);
    return;
  }
  events_->SetTimer(MillisecondsUntil(next));
}

void TransferLoop::UseEvents(SocketEvents* events) {
  if (events_ != nullptr) {
    for (const auto& [socket, want] : sockets_) events_->Watch(socket, SocketEvents::kNone);
    events_->Watch(wakeFd_, SocketEvents::kNone);
    events_->SetTimer(-1);
  }
  events_ = events;
  if (events_ == nullptr) return;
  events_->Watch(wakeFd_, SocketEvents::kRead);
  for (const auto& [socket, want] : sockets_) events_->Watch(socket, want);
  Reschedule();
}

void TransferLoop::OnSocket(curl_socket_t socket, int ready) {
  if (socket == wakeFd_) {
    DrainWake();
  } else {
    int flags = 0;
    if ((ready & SocketEvents::kRead) != 0) flags |= CURL_CSELECT_IN;
    if ((ready & SocketEvents::kWrite) != 0) flags |= CURL_CSELECT_OUT;
    Act(socket, flags);
  }
  Settle();
}

void TransferLoop::OnTimer() { Settle(); }

// ---- one loop per thread ----------------------------------------------------------------------

thread_local std::unique_ptr<TransferLoop> tlsLoop;

TransferLoop& ThisThreadsLoop() {
  if (!tlsLoop) tlsLoop = std::make_unique<TransferLoop>();
  return *tlsLoop;
}

}  // namespace

void DriveExchangesFrom(SocketEvents* events) { ThisThreadsLoop().UseEvents(events); }

void OnExchangeSocket(std::intptr_t socket, int ready) {
  if (tlsLoop) tlsLoop->OnSocket(static_cast<curl_socket_t>(socket), ready);
}

void OnExchangeTimer() {
  if (tlsLoop) tlsLoop->OnTimer();
}

namespace driver {

void Start(std::shared_ptr<PendingExchange> exchange, RequestPlan plan) {
  ThisThreadsLoop().Add(std::move(exchange), std::move(plan));
}

void Wake(PendingExchange& exchange) {
  if (exchange.driverHandle != nullptr) static_cast<TransferLoop*>(exchange.driverHandle)->Wake();
}

bool BlockingWait(Completion& completion, std::chrono::milliseconds limit) {
  if (completion.IsSignalled()) return true;
  return ThisThreadsLoop().WaitFor(completion, limit);
}

void Abandon(PendingExchange& exchange) {
  if (tlsLoop) tlsLoop->Abandon(exchange);
}

}  // namespace driver
}  // namespace brevimo
