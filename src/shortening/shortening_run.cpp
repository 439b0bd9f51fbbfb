// The shortening run, sequential or with every request started at once.
#include "shortening/shortening_run.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "json_value.h"
#include "pattern/pattern_match.h"
#include "shortening/input_encoding.h"
#include "shortening/rate_limit.h"
#include "text/bytes.h"
#include "text/codepage.h"
#include "text/marker_extraction.h"
#include "text/utf8.h"

namespace brevimo {
namespace {

using Clock = std::chrono::steady_clock;

// Each run on a thread takes the next number; a run whose number is no longer the latest after
// a wait was overtaken by a run nested in that wait.
thread_local std::uint64_t latestRunOnThread = 0;

class RunContext {
 public:
  // A run that `supersedes` takes the thread's next number; any other is never overtaken.
  RunContext(const RunOptions& options, bool supersedes = true)
      : options_(options), number_(supersedes ? ++latestRunOnThread : 0) {
    if (options_.waiter == nullptr) {
      ownWaiter_ = std::make_unique<BlockingWaiter>();
      waiter_ = ownWaiter_.get();
    } else {
      waiter_ = options_.waiter;
    }
  }

  Waiter& waiter() { return *waiter_; }
  // From now on the run waits through `waiter`, which waits through the one it had so far.
  void WaitThrough(Waiter& waiter) { waiter_ = &waiter; }
  ServiceLimiter& limiter() const {
    return options_.limiter != nullptr ? *options_.limiter : ServiceLimiter::Process();
  }

  // Waits through the waiter until `at`, the exchanges of the thread moving on meanwhile; false
  // when the run is to stop.
  bool WaitUntil(Clock::time_point at) {
    while (!ShouldStop()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now());
      if (left <= std::chrono::milliseconds::zero()) return true;
      Completion never;
      waiter_->Wait(never, left);
    }
    return false;
  }

  // The input box's text trimmed and encoded, worked out again only when the text changed
  // since the last service asked.
  const PreparedInput& Prepared(const std::string& inputBox) {
    if (!prepared_ || inputBox != preparedFrom_) {
      prepared_ = PrepareInput(inputBox);
      preparedFrom_ = inputBox;
    }
    return *prepared_;
  }

  // The URI form of the address last prepared: where its links should lead.
  const std::string& Address() const { return prepared_->address; }

  // Stops the run for a reason of the run's own: a later service's answer that could not be
  // taken during a wait (the waiter gave up on its evaluation).
  void Stop() { stopped_ = true; }
  bool ShouldStop() const {
    if (stopped_) return true;
    if (number_ != 0 && latestRunOnThread != number_) return true;
    return options_.stopRequested && options_.stopRequested();
  }

  void Started(int service) const {
    if (options_.observer != nullptr) options_.observer->ServiceStarted(service);
  }

  void Finished(const ServiceReport& report) const {
    if (options_.observer != nullptr) options_.observer->ServiceFinished(report);
  }

 private:
  const RunOptions& options_;
  std::uint64_t number_;
  bool stopped_ = false;
  std::unique_ptr<BlockingWaiter> ownWaiter_;
  Waiter* waiter_ = nullptr;
  std::optional<PreparedInput> prepared_;
  std::string preparedFrom_;
};

bool IsSuccessStatus(long status) { return status >= 200 && status <= 299; }

// Evaluates the answer through the waiter, so that a window stays live while a large answer is
// searched. Empty when the waiter gave up (the window closed); the evaluation then finishes on
// its own, on copies it owns. A waiter that works in place (the command line's) needs no copies.
std::optional<ServiceReport> EvaluateAside(Waiter& waiter, const ServiceEntry& entry,
                                           HttpResult result) {
  if (waiter.WorksInPlace()) {
    struct InPlace {
      const ServiceEntry& entry;
      HttpResult& result;
      ServiceReport report;
    } here{entry, result, {}};
    if (!waiter.Work([&here] { here.report = EvaluateAnswer(here.entry, std::move(here.result)); }))
      return std::nullopt;
    return std::move(here.report);
  }
  struct Evaluation {
    ServiceEntry entry;
    HttpResult result;
    ServiceReport report;
  };
  auto evaluation = std::make_shared<Evaluation>(Evaluation{entry, std::move(result), {}});
  if (!waiter.Work([evaluation] {
        evaluation->report = EvaluateAnswer(evaluation->entry, std::move(evaluation->result));
      })) {
    return std::nullopt;
  }
  return std::move(evaluation->report);
}

// The report with every text that came back from the service (its line, the request's message,
// a Retry-After, where a link leads) masked (MaskSecrets): the one place where a report leaves
// the run, so no key of the entry's reaches a window, an observer or an output.
void Mask(const ServiceEntry& entry, ServiceReport& report) {
  if (entry.secrets.empty()) return;
  report.line = MaskSecrets(entry, std::move(report.line));
  report.detail.message = MaskSecrets(entry, std::move(report.detail.message));
  if (report.detail.retryAfter)
    report.detail.retryAfter = MaskSecrets(entry, std::move(*report.detail.retryAfter));
  report.detail.landsOn = MaskSecrets(entry, std::move(report.detail.landsOn));
  if (report.check) {
    report.check->landsOn = MaskSecrets(entry, std::move(report.check->landsOn));
    report.check->reason = MaskSecrets(entry, std::move(report.check->reason));
  }
}

// Appends the report's line, if any, and tells the observer, its texts masked first. Returns 1
// when a line went out.
int Deliver(WindowOperations& window, const RunContext& context, const ServiceEntry& entry,
            ServiceReport report) {
  Mask(entry, report);
  int appended = 0;
  if (report.outcome == ServiceOutcome::LineAppended) {
    window.AppendLine(report.line, report.lineEncoding);
    appended = 1;
  }
  context.Finished(report);
  return appended;
}

// The report once its link's check is in: a link that leads elsewhere or does not answer is left
// out, any other result goes with the line.
void ApplyCheck(ServiceReport& report, LinkCheck check) {
  const auto leaveOut = [&report](FailureKind kind) {
    report.outcome = ServiceOutcome::LinkLeftOut;
    report.failure = kind;
    std::string().swap(report.line);
  };
  switch (check.result) {
    case CheckResult::kLeadsElsewhere:
      leaveOut(FailureKind::kLeadsElsewhere);
      report.detail.landsOn = std::move(check.landsOn);
      return;
    case CheckResult::kDoesNotAnswer:
      leaveOut(FailureKind::kLinkDoesNotAnswer);
      report.detail.linkStatus = check.status;
      return;
    case CheckResult::kVerified:
    case CheckResult::kPreviewPage:
    case CheckResult::kNotChecked:
      report.check = std::move(check);
      return;
  }
}

// A report whose line waits for its link's check.
struct HeldLine {
  const ServiceEntry* entry;  // whose report it is
  ServiceReport report;
  std::optional<PendingCheck> check;
};

// The report as it goes out: a line is held for its check when the run checks links.
HeldLine Hold(const ServiceEntry& entry, ServiceReport report, const std::string& address,
              const RunOptions& options, const HttpLimits& limits) {
  HeldLine held{&entry, std::move(report), std::nullopt};
  if (options.checkLinks && held.report.outcome == ServiceOutcome::LineAppended) {
    std::string link = LineIn(held.report, Encoding::kUtf8);
    link.resize(link.size() - 2);  // the CR LF
    held.check.emplace(std::move(link), address,
                       CheckOptions{limits, options.proxy, options.extraCaPem});
  }
  return held;
}

// Waits for the held line's check, if any, and delivers it. Returns the lines appended, or
// nothing when the run is to stop.
std::optional<int> Release(WindowOperations& window, RunContext& context, HeldLine& held) {
  if (held.check) {
    LinkCheck check = held.check->Await(context.waiter());
    held.check.reset();
    if (context.ShouldStop()) return std::nullopt;
    ApplyCheck(held.report, std::move(check));
  }
  return Deliver(window, context, *held.entry, std::move(held.report));
}

// The web request for `entry`, or why the input cannot be sent to it.
using ServiceRequestInput = std::expected<HttpRequestInput, std::string>;

ServiceRequestInput InputOf(const ServiceEntry& entry, const PreparedInput& prepared) {
  std::expected<ServiceRequest, std::string> request = BuildRequest(entry, prepared);
  if (!request) return std::unexpected(std::move(request.error()));
  HttpRequestInput input;
  input.url = std::move(request->url);
  if (SendsBody(entry.method)) {
    input.method = MethodName(entry.method);
    input.body = std::move(request->body);
  }
  input.extraHeaders = std::move(request->headers);
  return input;
}

// The request for `entry` with the input box's text as it is now, trusting the run's CAs.
ServiceRequestInput ServiceInput(const ServiceEntry& entry, WindowOperations& window,
                                 RunContext& context, const RunOptions& options) {
  ServiceRequestInput input = InputOf(entry, context.Prepared(window.ReadInputBox()));
  if (input) {
    input->extraCaPem = options.extraCaPem;
    input->proxy = options.proxy;
  }
  return input;
}

// The report of a service that was not asked: the run refused the address (`why`).
ServiceReport RefusedReport(const ServiceEntry& entry, const std::string& why) {
  ServiceReport report;
  report.service = entry.number;
  report.name = entry.name;
  report.outcome = ServiceOutcome::RequestFailed;
  report.failure = FailureKind::kAddressRefused;
  report.detail.message = why;
  report.detail.refusedByRun = true;
  return report;
}

// The report of a service that was not asked because it is paused for `left` more.
ServiceReport PausedReport(const ServiceEntry& entry, std::chrono::seconds left) {
  ServiceReport report;
  report.service = entry.number;
  report.name = entry.name;
  report.outcome = ServiceOutcome::RequestFailed;
  report.failure = FailureKind::kRateLimited;
  report.detail.retryAfter = std::to_string(left.count());
  return report;
}

// The limits of the entry's requests: its own number of connections, if it names one.
HttpLimits LimitsOf(const ServiceEntry& entry, const RunOptions& options) {
  HttpLimits limits = options.limits;
  if (entry.maxConnections > 0) limits.maxPerHost = entry.maxConnections;
  return limits;
}

// A service that answered "rate limited" is paused for the wait it named, or else for its own
// ratelimitPause or the default one.
void PauseWhenRateLimited(ServiceLimiter& limiter, const ServiceEntry& entry,
                          const ServiceReport& report) {
  if (report.failure != FailureKind::kRateLimited || report.status == 0) return;
  std::optional<std::chrono::seconds> wait;
  if (report.detail.retryAfter)
    wait = RetryAfterWait(*report.detail.retryAfter, std::chrono::system_clock::now());
  const std::chrono::seconds ownPause =
      entry.ratelimitPause > std::chrono::seconds::zero() ? entry.ratelimitPause : kDefaultPause;
  limiter.Pause(ServiceKey(entry), wait.value_or(ownPause), Clock::now());
}

// The time left of the entry's pause, if it is paused.
std::optional<std::chrono::seconds> PausedFor(const RunContext& context,
                                              const ServiceEntry& entry) {
  return context.limiter().Paused(ServiceKey(entry), Clock::now());
}

// The entry's turn to send now, by its pacing: taken (nothing), or when to ask again.
std::optional<Clock::time_point> TakeTurn(const RunContext& context, const ServiceEntry& entry) {
  return context.limiter().TakeTurn(ServiceKey(entry), entry.minInterval, Clock::now());
}

// How the wait for a service's turn to send ended.
struct TurnWait {
  bool stopped = false;                        // the run is to stop
  std::optional<std::chrono::seconds> paused;  // the service is paused for this long: no turn
};

// Waits through the waiter until the entry takes its turn to send (its pacing), from `again` on
// when an earlier try said so. A paused service takes no turn, and a service may be paused by
// another run while this one waits.
TurnWait AwaitTurn(RunContext& context, const ServiceEntry& entry,
                   std::optional<Clock::time_point> again = std::nullopt) {
  for (;;) {
    if (const auto left = PausedFor(context, entry)) return {false, left};
    if (!again) {
      again = TakeTurn(context, entry);
      if (!again) return {};
    }
    if (!context.WaitUntil(*again)) return {true, std::nullopt};
    again.reset();
  }
}

// Each service's link is checked while the next service is asked: its line is held until then.
int RunSequential(const Catalogue& catalogue, WindowOperations& window, RunContext& context,
                  const RunOptions& options) {
  int appended = 0;
  std::optional<HeldLine> held;
  // Delivers the held line, if any, once its check is done; false when the run is to stop.
  const auto releaseHeld = [&]() {
    if (!held) return true;
    const std::optional<int> released = Release(window, context, *held);
    held.reset();
    if (!released) return false;
    appended += *released;
    return true;
  };
  for (const ServiceEntry& entry : catalogue) {
    context.Started(entry.number);
    ServiceRequestInput input = ServiceInput(entry, window, context, options);
    if (!input) {
      if (!releaseHeld()) return appended;
      appended += Deliver(window, context, entry, RefusedReport(entry, input.error()));
      continue;
    }
    const std::string address = context.Address();
    const TurnWait turn = AwaitTurn(context, entry);
    if (turn.stopped) return appended;
    if (turn.paused) {
      if (!releaseHeld()) return appended;
      appended += Deliver(window, context, entry, PausedReport(entry, *turn.paused));
      continue;
    }
    const HttpLimits limits = LimitsOf(entry, options);
    const std::shared_ptr<PendingExchange> exchange = StartHttpRequest(std::move(*input), limits);
    if (!releaseHeld()) return appended;
    HttpResult result = AwaitHttpRequest(exchange, context.waiter());
    if (context.ShouldStop()) return appended;
    std::optional<ServiceReport> report = EvaluateAside(context.waiter(), entry, std::move(result));
    if (!report || context.ShouldStop()) return appended;
    PauseWhenRateLimited(context.limiter(), entry, *report);
    held = Hold(entry, std::move(*report), address, options, limits);
  }
  releaseHeld();
  return appended;
}

std::string HostKey(std::string host) { return AsciiLowered(std::move(host)); }

// The services after one on the same host, asked once its answer is in: next[i] is the service
// after i on i's host, and a chain head is the first service of its host.
struct HostChains {
  std::vector<std::optional<std::size_t>> next;
  std::vector<bool> head;
};

HostChains ChainsByHost(const Catalogue& catalogue) {
  const std::size_t count = catalogue.size();
  HostChains chains{std::vector<std::optional<std::size_t>>(count), std::vector<bool>(count, true)};
  std::map<std::string, std::size_t> lastOnHost;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string key = HostKey(catalogue[i].host);
    if (auto it = lastOnHost.find(key); it != lastOnHost.end()) {
      chains.next[it->second] = i;
      chains.head[i] = false;
    }
    lastOnHost[key] = i;
  }
  return chains;
}

}  // namespace

// Every request is started before the first wait, except that a service whose host an earlier
// service shares is started only once that earlier service's answer has been taken. A service
// whose input was refused is never started: the next one on its host takes its place. Lines go
// out in catalogue order. When links are checked, every wait of the run for one service (its
// turn, its answer, its link's check) also ends whenever a later service's answer or check
// request ends: that answer is taken at once and its link's check started, and a check whose
// HEAD settled nothing asks with GET at once.
class ParallelRun {
 public:
  ParallelRun(const Catalogue& catalogue, WindowOperations& window, const RunOptions& options,
              bool supersedes)
      : catalogue_(catalogue),
        window_(window),
        options_(options),
        context_(options, supersedes),
        chains_(ChainsByHost(catalogue)),
        taking_(*this, context_.waiter()) {
    if (options_.checkLinks) context_.WaitThrough(taking_);
    window_.ClearOutputBox();
    const std::size_t count = catalogue_.size();
    inputs_.reserve(count);
    addresses_.reserve(count);
    for (const ServiceEntry& entry : catalogue_) {
      inputs_.push_back(ServiceInput(entry, window_, context_, options_));
      addresses_.push_back(inputs_.back() ? context_.Address() : std::string());
    }
    exchanges_.resize(count);
    startAt_.resize(count);
    held_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (chains_.head[i]) StartFrom(i);
    }
  }

  // Its waiter refers to it: it stays where it was made.
  ParallelRun(const ParallelRun&) = delete;
  ParallelRun& operator=(const ParallelRun&) = delete;

  int Finish() {
    int appended = 0;
    for (std::size_t i = 0; i < catalogue_.size(); ++i) {
      const ServiceEntry& entry = catalogue_[i];
      current_ = i;
      context_.Started(entry.number);
      if (!inputs_[i]) {
        appended += Deliver(window_, context_, entry, RefusedReport(entry, inputs_[i].error()));
        continue;
      }
      // A service whose turn had not come when the run started waits for it now.
      if (startAt_[i]) {
        const TurnWait turn = AwaitTurn(context_, entry, startAt_[i]);
        if (turn.stopped) return appended;
        if (turn.paused) {
          held_[i] = HeldLine{&entry, PausedReport(entry, *turn.paused), std::nullopt};
          if (const auto next = chains_.next[i]) StartFrom(*next);
        } else {
          exchanges_[i] = StartHttpRequest(std::move(*inputs_[i]), LimitsOf(entry, options_));
        }
        startAt_[i].reset();
      }
      if (!held_[i] && !Take(i)) return appended;
      const std::optional<int> released = Release(window_, context_, *held_[i]);
      held_[i].reset();
      if (!released) return appended;
      appended += *released;
    }
    return appended;
  }

 private:
  // The run's waiter while it checks links: a wait for one service goes in rounds through the
  // waiter the run was given, each ending when what is awaited is done or any request of a later
  // service ends; then what came in is taken.
  class TakingWaiter final : public Waiter {
   public:
    TakingWaiter(ParallelRun& run, Waiter& waiter) : run_(run), waiter_(waiter) {}

    bool Wait(Completion& completion, std::chrono::milliseconds limit) override {
      const Clock::time_point end = Clock::now() + limit;
      while (!completion.IsSignalled()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) return false;
        if (!WaitForAnyHttpRequest(waiter_, completion, run_.LaterRequests(), left)) return false;
        if (!run_.TakeWhatCameIn()) return false;
      }
      return true;
    }
    bool Work(std::function<void()> job) override { return waiter_.Work(std::move(job)); }
    bool WorksInPlace() const override { return waiter_.WorksInPlace(); }

   private:
    ParallelRun& run_;
    Waiter& waiter_;
  };

  // What the services after the current one still wait for: their answers, their checks.
  std::vector<std::shared_ptr<PendingExchange>> LaterRequests() const {
    std::vector<std::shared_ptr<PendingExchange>> requests;
    for (std::size_t j = current_ + 1; j < catalogue_.size(); ++j) {
      if (exchanges_[j]) requests.push_back(exchanges_[j]);
      if (held_[j] && held_[j]->check && held_[j]->check->Asking())
        requests.push_back(held_[j]->check->Asking());
    }
    return requests;
  }

  // Takes the answers of later services that are in, their links' checks started, and moves
  // their checks on; false (and the run stops) when the run is to stop.
  bool TakeWhatCameIn() {
    if (context_.ShouldStop()) return false;
    for (std::size_t j = current_ + 1; j < catalogue_.size(); ++j) {
      if (!held_[j] && HttpRequestDone(exchanges_[j]) && !Take(j)) {
        context_.Stop();
        return false;
      }
      if (held_[j] && held_[j]->check) held_[j]->check->Done();
    }
    return true;
  }

  // Awaits service i's answer, starts the next service on its host, and evaluates the answer
  // into held_[i], its link's check started; false when the run is to stop.
  bool Take(std::size_t i) {
    const ServiceEntry& entry = catalogue_[i];
    HttpResult result = AwaitHttpRequest(exchanges_[i], context_.waiter());
    exchanges_[i].reset();
    if (context_.ShouldStop()) return false;
    if (const auto next = chains_.next[i]) StartFrom(*next);
    std::optional<ServiceReport> report =
        EvaluateAside(context_.waiter(), entry, std::move(result));
    if (!report || context_.ShouldStop()) return false;
    PauseWhenRateLimited(context_.limiter(), entry, *report);
    held_[i] = Hold(entry, std::move(*report), addresses_[i], options_, LimitsOf(entry, options_));
    return true;
  }

  // Starts the first service from `i` on along its host's chain whose input was not refused: now,
  // or, when its pacing says so, once Finish reaches it. A paused one is not started, and the
  // next one on its host takes its place at once.
  void StartFrom(std::size_t i) {
    for (std::optional<std::size_t> at = i; at; at = chains_.next[*at]) {
      if (!inputs_[*at]) continue;
      const ServiceEntry& entry = catalogue_[*at];
      if (const auto left = PausedFor(context_, entry)) {
        held_[*at] = HeldLine{&entry, PausedReport(entry, *left), std::nullopt};
        continue;
      }
      if (const auto again = TakeTurn(context_, entry)) {
        startAt_[*at] = again;
      } else {
        exchanges_[*at] = StartHttpRequest(std::move(*inputs_[*at]), LimitsOf(entry, options_));
      }
      return;
    }
  }

  const Catalogue& catalogue_;
  WindowOperations& window_;
  const RunOptions& options_;
  RunContext context_;
  HostChains chains_;
  std::vector<ServiceRequestInput> inputs_;
  std::vector<std::string> addresses_;  // where each service's link should lead
  std::vector<std::shared_ptr<PendingExchange>> exchanges_;
  std::vector<std::optional<Clock::time_point>> startAt_;  // started once Finish reaches it
  std::vector<std::optional<HeldLine>> held_;  // taken (or paused), its line held for its check
  std::size_t current_ = 0;                    // the service whose line goes out next
  TakingWaiter taking_;
};

std::expected<HttpRequestInput, std::string> RequestInput(const ServiceEntry& entry,
                                                          std::string_view inputBox) {
  return InputOf(entry, PrepareInput(inputBox));
}

namespace {

// The compiled form of `pattern`, kept for the next answers of the same service: a batch
// evaluates thousands of answers with the same dozen patterns. Shared by every thread (a window
// evaluates each answer on a thread of its own); matching never changes a compiled pattern. The
// cache is cleared when it grows past a bound, so odd catalogues cannot make it grow without end.
std::shared_ptr<const PatternMatch> CompiledPattern(const std::string& pattern) {
  constexpr std::size_t kMostPatterns = 64;
  using Cache = std::unordered_map<std::string, std::shared_ptr<const PatternMatch>>;
  static std::mutex mutex;
  static auto* cache = new Cache;  // never freed: runs may still evaluate while the process exits
  {
    std::lock_guard lock(mutex);
    if (const auto found = cache->find(pattern); found != cache->end()) return found->second;
  }
  auto fresh = std::make_shared<PatternMatch>();
  fresh->Compile(pattern);
  std::lock_guard lock(mutex);
  if (cache->size() >= kMostPatterns) cache->clear();
  return cache->try_emplace(pattern, std::move(fresh)).first->second;
}

// At most this many matches or items are looked for: two tell none, one and several apart.
constexpr std::size_t kEnoughToCount = 2;

// The longest line a link makes (the output prefix included, the CR LF not).
constexpr std::size_t kMostLinkBytes = 8 * 1024;

// Runs the entry's extraction over the answer (in `encoding`) and yields how many matches or
// items it found, counting no further than two. With exactly one, `link` is it: a view into
// `answer` (which may be tens of MiB), or for a JSON pointer into `owned`. `cutOff` tells that a
// pattern search was stopped as too costly.
std::size_t Extract(const ServiceEntry& entry, std::string_view answer, Encoding encoding,
                    std::string& owned, std::string_view& link, bool& cutOff) {
  switch (entry.extraction) {
    case ExtractionKind::Pattern: {
      const PatternSearch search = CompiledPattern(entry.pattern)->Search(answer, kEnoughToCount);
      cutOff = search.cutOff;
      if (search.matches.size() == 1) link = GroupView(search.matches.front(), answer, 1);
      return search.matches.size();
    }
    case ExtractionKind::Markers: {
      const std::vector<std::string_view> items = FirstItemsBetweenMarkers(
          answer, entry.leftMarker, entry.rightMarker, encoding, kEnoughToCount);
      if (items.size() == 1) link = items.front();
      return items.size();
    }
    case ExtractionKind::JsonPointer: {
      std::optional<JsonValue> value = JsonValueAt(answer, entry.jsonPointer);
      if (!value) return 0;
      owned = std::move(value->text);  // empty for a value that is no string
      link = owned;
      return 1;
    }
    case ExtractionKind::WholeAnswer:
      link = TrimAsciiWhiteSpace(answer);
      return 1;
  }
  return 0;
}

// A line is only ever a link: not empty, at most kMostLinkBytes with its prefix, free of control
// bytes (a CR LF inside would add lines of the answer's choosing), and beginning, prefix
// included, with an http or https scheme in any letter case.
bool IsLink(std::string_view prefix, std::string_view link) {
  if (link.empty() || prefix.size() + link.size() > kMostLinkBytes || HasControlByte(link)) {
    return false;
  }
  const std::string head = std::string(prefix.substr(0, 8)) + std::string(link.substr(0, 8));
  return StartsWithIgnoringCase(head, "http://") || StartsWithIgnoringCase(head, "https://");
}

ServiceReport& Refuse(ServiceReport& report, ServiceOutcome outcome, FailureKind failure) {
  report.outcome = outcome;
  report.failure = failure;
  return report;
}

}  // namespace

ServiceReport EvaluateAnswer(const ServiceEntry& entry, HttpResult result) {
  ServiceReport report;
  report.service = entry.number;
  report.name = entry.name;
  report.status = result.status;
  // The request's own failure explains a missing link better than the shape of a partial answer.
  const auto requestFailureOr = [&](FailureKind fallback) {
    if (!result.error) return fallback;
    report.detail.message = result.error.message;
    return FailureOf(result.error.code);
  };

  // A refusal for asking too often says so, with the wait the service names, whatever its body.
  if (IsRateLimited(entry.rateLimit, result.status, result.text)) {
    report.detail.retryAfter = RetryAfter(result.rawHeaders);
    return Refuse(report, ServiceOutcome::RequestFailed, FailureKind::kRateLimited);
  }
  if (result.text.empty()) {
    return Refuse(report, ServiceOutcome::RequestFailed,
                  requestFailureOr(FailureKind::kEmptyAnswer));
  }
  // An error page is no short link, even for a service whose whole answer is the link.
  if (entry.extraction == ExtractionKind::WholeAnswer && !IsSuccessStatus(result.status)) {
    return Refuse(report, ServiceOutcome::RequestFailed,
                  requestFailureOr(FailureKind::kErrorStatus));
  }
  // A whole answer cut short (the connection closed before its length, its last chunk or its
  // gzip trailer) may hold a link cut short too; a pattern's or markers' closing text, and a
  // JSON document's end, prove theirs whole.
  if (entry.extraction == ExtractionKind::WholeAnswer && result.error) {
    report.detail.message = result.error.message;
    return Refuse(report, ServiceOutcome::RequestFailed, FailureOf(result.error.code));
  }

  // The answer may be tens of MiB: it is mended in place, and a conversion takes its place, so
  // that no second copy of it is kept.
  std::string& answer = result.text;
  Encoding encoding = Encoding::kCp936;
  if (result.utf8 || entry.convertFromUtf8) {
    encoding = Encoding::kUtf8;
    utf8::ReplaceIllFormed(answer);
  }
  // A pattern or markers written in code page 936 (a built-in service's) search a UTF-8 answer
  // converted; an answer taken as code page 936 is searched as it arrived, whatever the texts.
  const bool searchesTexts =
      entry.extraction == ExtractionKind::Pattern || entry.extraction == ExtractionKind::Markers;
  if (searchesTexts && encoding == Encoding::kUtf8 && entry.texts == Encoding::kCp936) {
    // The converted copy draws on the process's answer budget as the answer did, for as long as
    // both are held.
    const std::size_t copy = answer.size();
    if (result.share && !result.share->Draw(copy)) {
      report.detail.message = kOverBudgetMessage;
      return Refuse(report, ServiceOutcome::RequestFailed, FailureKind::kOverSizeCap);
    }
    answer = Utf8ToCp936(answer);
    if (result.share) result.share->Give(copy);
    encoding = Encoding::kCp936;
  }
  const Encoding linkEncoding =
      entry.extraction == ExtractionKind::JsonPointer ? Encoding::kUtf8 : encoding;

  std::string owned;
  std::string_view link;
  bool cutOff = false;
  const std::size_t count = Extract(entry, answer, encoding, owned, link, cutOff);
  // A search stopped part-way proves nothing: neither a single match nor none.
  if (cutOff) return Refuse(report, ServiceOutcome::NoMatch, FailureKind::kPatternTooCostly);
  if (count == 0) {
    return Refuse(report, ServiceOutcome::NoMatch, requestFailureOr(FailureKind::kNoMatch));
  }
  if (count > 1)
    return Refuse(report, ServiceOutcome::SeveralMatches, FailureKind::kSeveralMatches);
  const std::string prefix = Encoded(entry.outputPrefix, entry.texts, linkEncoding);
  if (!IsLink(prefix, link))
    return Refuse(report, ServiceOutcome::NotALink, FailureKind::kNotALink);

  report.outcome = ServiceOutcome::LineAppended;
  report.lineEncoding = linkEncoding;
  report.line.reserve(prefix.size() + link.size() + 2);
  report.line.append(prefix).append(link).append("\r\n");
  // A pattern may cut a character in two, and a user's prefix need not be UTF-8.
  if (linkEncoding == Encoding::kUtf8) utf8::ReplaceIllFormed(report.line);
  return report;
}

int RunShortening(const Catalogue& catalogue, WindowOperations& window, const RunOptions& options) {
  if (options.parallel) return ParallelRun(catalogue, window, options, true).Finish();
  RunContext context(options);
  window.ClearOutputBox();
  return RunSequential(catalogue, window, context, options);
}

StartedRun::StartedRun(const Catalogue& catalogue, WindowOperations& window,
                       const RunOptions& options)
    : run_(std::make_unique<ParallelRun>(catalogue, window, options, false)) {}

StartedRun::~StartedRun() = default;

int StartedRun::Finish() { return run_->Finish(); }

}  // namespace brevimo
