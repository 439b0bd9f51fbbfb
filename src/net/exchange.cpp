#include "exchange.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "answer_steps.h"

namespace brevimo {
namespace {

using Clock = std::chrono::steady_clock;

// Locks and tables are split in shards, so that threads starting and ending exchanges at the
// same time rarely meet on one lock.
constexpr std::size_t kShards = 16;

std::size_t ShardIndex(std::uint64_t key) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 60);  // the top 4 bits
}

// Every exchange a driver runs, so that CancelAllHttpRequests() can reach them, in shards by
// address, each on cache lines of its own. A shard's mutex is the driver lock of its exchanges.
struct alignas(kCacheLineBytes) RegistryShard {
  std::mutex mutex;
  PendingExchange* live = nullptr;  // a list linked through the exchanges themselves

  void Insert(PendingExchange& exchange) {
    exchange.previousLive = nullptr;
    exchange.nextLive = live;
    if (live != nullptr) live->previousLive = &exchange;
    live = &exchange;
  }
  // Does nothing for an exchange that is not in the list.
  void Erase(PendingExchange& exchange) {
    if (live != &exchange && exchange.previousLive == nullptr) return;
    if (exchange.previousLive != nullptr) exchange.previousLive->nextLive = exchange.nextLive;
    if (exchange.nextLive != nullptr) exchange.nextLive->previousLive = exchange.previousLive;
    if (live == &exchange) live = exchange.nextLive;
    exchange.previousLive = exchange.nextLive = nullptr;
  }
};
using Registry = std::array<RegistryShard, kShards>;

Registry& TheRegistry() {
  static auto* registry = new Registry;  // never freed: drivers may use it while the process exits
  return *registry;
}

RegistryShard& ShardOf(const PendingExchange& exchange) {
  return TheRegistry()[ShardIndex(reinterpret_cast<std::uintptr_t>(&exchange))];
}

// The turns with the servers of one shard, on cache lines of their own.
class alignas(kCacheLineBytes) HostTurns {
 public:
  TurnTicket Ask(const std::string& server, int limit, std::function<void()> granted) {
    limit = std::max(1, limit);
    std::lock_guard lock(mutex_);
    Server& s = servers_[server];
    if (s.waiting.empty() && s.running < limit) {
      ++s.running;
      return 0;
    }
    const TurnTicket ticket = ++nextTicket_;
    s.waiting.push_back(Waiting{ticket, limit, std::move(granted)});
    return ticket;
  }

  // Drops the ticket, or gives its turn back when it was granted meanwhile.
  void Withdraw(const std::string& server, TurnTicket ticket) {
    {
      std::lock_guard lock(mutex_);
      const auto found = servers_.find(server);
      if (found == servers_.end()) return;
      Server& s = found->second;
      const auto it = std::find_if(s.waiting.begin(), s.waiting.end(),
                                   [ticket](const Waiting& w) { return w.ticket == ticket; });
      if (it == s.waiting.end()) {
        --s.running;  // granted meanwhile
      } else {
        s.waiting.erase(it);
      }
      GrantWhatFits(s);  // the next in line may go now
      Forget(found);
    }
    freed_.notify_all();
  }

  bool Take(const std::string& server, int limit, const std::atomic<bool>& cancelled) {
    bool granted = false;  // written by the grant, under the lock
    const TurnTicket ticket = Ask(server, limit, [&granted] { granted = true; });
    if (ticket == 0) return true;
    {
      std::unique_lock lock(mutex_);
      freed_.wait(lock, [&] { return granted || cancelled.load(); });
      if (granted && !cancelled.load()) return true;
    }
    Withdraw(server, ticket);  // cancelled, perhaps granted at the same time
    return false;
  }

  void Give(const std::string& server) {
    {
      std::lock_guard lock(mutex_);
      const auto found = servers_.find(server);
      if (found == servers_.end()) return;
      --found->second.running;
      GrantWhatFits(found->second);
      Forget(found);
    }
    freed_.notify_all();  // for Take: the grants above may be theirs
  }

  // Wakes the blocked takers so that a cancelled one notices.
  void WakeAll() {
    { std::lock_guard lock(mutex_); }  // a taker between its check and its sleep is asleep now
    freed_.notify_all();
  }

 private:
  struct Waiting {
    TurnTicket ticket;
    int limit;
    std::function<void()> granted;
  };
  struct Server {
    std::deque<Waiting> waiting;  // first come, first served
    int running = 0;
  };
  using Servers = std::unordered_map<std::string, Server>;

  static void GrantWhatFits(Server& s) {
    while (!s.waiting.empty() && s.running < s.waiting.front().limit) {
      Waiting next = std::move(s.waiting.front());
      s.waiting.pop_front();
      ++s.running;
      next.granted();
    }
  }

  // Keeps an idle server's entry, whose queue a batch fills again at once, until the shard holds
  // more than a few servers; then drops the idle ones, so the map stays as small as the servers
  // in use.
  void Forget(Servers::iterator it) {
    const Server& s = it->second;
    if (s.running > 0 || !s.waiting.empty() || servers_.size() <= kIdleServersKept) return;
    std::erase_if(servers_, [](const auto& entry) {
      return entry.second.running == 0 && entry.second.waiting.empty();
    });
  }

  static constexpr std::size_t kIdleServersKept = 8;

  std::mutex mutex_;
  std::condition_variable freed_;
  TurnTicket nextTicket_ = 0;
  Servers servers_;
};

using AllHostTurns = std::array<HostTurns, kShards>;

AllHostTurns& TheHostTurns() {
  // never freed: drivers may use them while the process exits
  static auto* turns = new AllHostTurns;
  return *turns;
}

HostTurns& TurnsOf(const std::string& server) {
  return TheHostTurns()[ShardIndex(std::hash<std::string>{}(server))];
}

// Wakes the blocked takers of every server so that a cancelled one notices.
void WakeAllTakers() {
  for (HostTurns& turns : TheHostTurns()) turns.WakeAll();
}

void Cancel(PendingExchange& exchange) {
  {
    std::lock_guard lock(DriverLock(exchange));
    exchange.cancelled = true;
    driver::Wake(exchange);
  }
  WakeAllTakers();
}

void SetUpOnce() {
  static const bool done = [] {
    driver::SetUp();
    return true;
  }();
  (void)done;
}

// True when the waiter gave up because the wait limit passed rather than for a reason of its
// own. Measured here, since Waiter::Wait only says that it gave up; coarse timers (the window's)
// may end a wait up to 5% early.
bool WaitLimitPassed(Clock::time_point start, std::chrono::milliseconds limit) {
  return Clock::now() - start >= limit - limit / 20;
}

}  // namespace

std::mutex& DriverLock(const PendingExchange& exchange) { return ShardOf(exchange).mutex; }

void Deliver(PendingExchange& exchange, HttpResult result) {
  {
    RegistryShard& shard = ShardOf(exchange);
    std::lock_guard lock(shard.mutex);
    shard.Erase(exchange);
  }
  {
    std::lock_guard lock(exchange.mutex);
    if (!exchange.abandoned) exchange.result = std::move(result);
  }
  exchange.completion.Signal();
}

std::string ServerOf(const RequestPlan& plan) {
  const std::string port = std::to_string(plan.port);
  std::string server;
  server.reserve(plan.scheme.size() + plan.host.size() + port.size() + 4);
  server.append(plan.scheme).append("://").append(plan.host).append(":").append(port);
  return server;
}

TurnTicket AskTurn(const std::string& server, int limit, std::function<void()> granted) {
  return TurnsOf(server).Ask(server, limit, std::move(granted));
}
void WithdrawTurn(const std::string& server, TurnTicket ticket) {
  TurnsOf(server).Withdraw(server, ticket);
}
bool TakeTurn(const std::string& server, int limit, const std::atomic<bool>& cancelled) {
  return TurnsOf(server).Take(server, limit, cancelled);
}
void GiveTurn(const std::string& server) { TurnsOf(server).Give(server); }

std::shared_ptr<PendingExchange> StartHttpRequest(HttpRequestInput input,
                                                  const HttpLimits& limits) {
  SetUpOnce();  // the driver's global set-up, once, before any exchange runs
  auto exchange = std::make_shared<PendingExchange>(std::move(input), limits);
  std::expected<RequestPlan, HttpError> plan = PlanRequest(exchange->input);
  if (plan && (exchange->input.flags & kHttpGuardFirstHop) != 0) {
    // The host as spelt; where a name leads the driver checks as it connects.
    if (const auto checked = CheckRedirectAddress(plan->hostAddress); !checked)
      plan = std::unexpected(RefusalError(checked.error()));
  }
  if (!plan) {
    exchange->result.error = std::move(plan.error());
    exchange->completion.Signal();
    return exchange;
  }
  {
    RegistryShard& shard = ShardOf(*exchange);
    std::lock_guard lock(shard.mutex);
    shard.Insert(*exchange);
  }
  try {
    driver::Start(exchange, std::move(*plan));
  } catch (...) {  // out of memory before the driver took the exchange on
    Deliver(*exchange, Failed(HttpErrorCode::kReadFailed, "out of memory"));
  }
  return exchange;
}

bool HttpRequestDone(const std::shared_ptr<PendingExchange>& exchange) {
  return exchange != nullptr && exchange->completion.IsSignalled();
}

bool WaitForAnyHttpRequest(Waiter& waiter, Completion& completion,
                           std::span<const std::shared_ptr<PendingExchange>> exchanges,
                           std::chrono::milliseconds limit) {
  // One completion signalled by whichever ends first; a wake runs at once for one already ended.
  Completion any;
  std::vector<std::pair<Completion*, Completion::WakeId>> wakes;
  wakes.reserve(exchanges.size() + 1);
  const auto watch = [&](Completion& watched) {
    wakes.emplace_back(&watched, watched.AddWake([&any] { any.Signal(); }));
  };
  watch(completion);
  for (const std::shared_ptr<PendingExchange>& exchange : exchanges) {
    if (exchange) watch(exchange->completion);
  }
  const bool ended = waiter.Wait(any, limit);
  for (const auto& [watched, id] : wakes) watched->RemoveWake(id);
  return ended;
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
  Cancel(*exchange);  // the exchange ends soon; its result goes nowhere
  driver::Abandon(*exchange);
  if (WaitLimitPassed(start, exchange->limits.waitLimit))
    return Failed(HttpErrorCode::kTimedOut, "wait limit passed");
  return Failed(HttpErrorCode::kCancelled, "the wait was given up");
}

HttpResult HttpRequest(HttpRequestInput input, Waiter& waiter, const HttpLimits& limits) {
  return AwaitHttpRequest(StartHttpRequest(std::move(input), limits), waiter);
}

void CancelAllHttpRequests() {
  for (RegistryShard& shard : TheRegistry()) {
    std::lock_guard lock(shard.mutex);
    for (PendingExchange* exchange = shard.live; exchange != nullptr;
         exchange = exchange->nextLive) {
      exchange->cancelled = true;
      driver::Wake(*exchange);
    }
  }
  WakeAllTakers();
}

}  // namespace brevimo
