// The shortening run, sequential or with every request started at once.
#include "shortening/shortening_run.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "net/codepage.h"
#include "pattern/pattern_match.h"
#include "shortening/marker_extraction.h"

namespace brevimo {
namespace {

// Each run on a thread takes the next number; a run whose number is no longer the latest after
// a wait was overtaken by a run nested in that wait.
thread_local std::uint64_t latestRunOnThread = 0;

class RunContext {
 public:
  RunContext(const RunOptions& options) : options_(options), number_(++latestRunOnThread) {
    if (options_.waiter == nullptr) {
      ownWaiter_ = std::make_unique<BlockingWaiter>();
      waiter_ = ownWaiter_.get();
    } else {
      waiter_ = options_.waiter;
    }
  }

  Waiter& waiter() { return *waiter_; }

  bool ShouldStop() const {
    if (latestRunOnThread != number_) return true;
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
  std::unique_ptr<BlockingWaiter> ownWaiter_;
  Waiter* waiter_ = nullptr;
};

bool IsSuccessStatus(long status) { return status >= 200 && status <= 299; }

// Appends the report's line, if any, and tells the observer. Returns 1 when a line went out.
int Deliver(WindowOperations& window, const RunContext& context, const ServiceReport& report) {
  int appended = 0;
  if (report.outcome == ServiceOutcome::LineAppended) {
    window.AppendToOutputBox(report.line);
    appended = 1;
  }
  context.Finished(report);
  return appended;
}

int RunSequential(const Catalogue& catalogue, WindowOperations& window, RunContext& context,
                  const HttpLimits& limits) {
  int appended = 0;
  for (const ServiceEntry& entry : catalogue) {
    context.Started(entry.number);
    HttpRequestInput input = RequestInput(entry, window.ReadInputBox());
    ServiceReport report;
    {
      // The answer (up to the decoded cap) goes before its line is appended.
      const HttpResult result = HttpRequest(std::move(input), context.waiter(), limits);
      if (context.ShouldStop()) return appended;
      report = EvaluateAnswer(entry, result);
    }
    appended += Deliver(window, context, report);
  }
  return appended;
}

std::string HostKey(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return host;
}

// Every request is started before the first wait, except that a service whose host an earlier
// service shares is started only once that earlier service's answer has been taken.
int RunParallel(const Catalogue& catalogue, WindowOperations& window, RunContext& context,
                const HttpLimits& limits) {
  const std::size_t count = catalogue.size();
  std::vector<HttpRequestInput> inputs;
  inputs.reserve(count);
  for (const ServiceEntry& entry : catalogue) {
    inputs.push_back(RequestInput(entry, window.ReadInputBox()));
  }

  // next[i]: the service after i on the same host, asked once i's answer is in.
  std::vector<std::optional<std::size_t>> next(count);
  std::vector<bool> chainHead(count, true);
  std::map<std::string, std::size_t> lastOnHost;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string key = HostKey(catalogue[i].host);
    if (auto it = lastOnHost.find(key); it != lastOnHost.end()) {
      next[it->second] = i;
      chainHead[i] = false;
    }
    lastOnHost[key] = i;
  }

  std::vector<std::shared_ptr<PendingExchange>> exchanges(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (chainHead[i]) exchanges[i] = StartHttpRequest(std::move(inputs[i]), limits);
  }

  int appended = 0;
  for (std::size_t i = 0; i < count; ++i) {
    context.Started(catalogue[i].number);
    ServiceReport report;
    {
      // The answer (up to the decoded cap) goes before its line is appended.
      const HttpResult result = AwaitHttpRequest(exchanges[i], context.waiter());
      exchanges[i].reset();
      if (context.ShouldStop()) return appended;
      if (next[i]) exchanges[*next[i]] = StartHttpRequest(std::move(inputs[*next[i]]), limits);
      report = EvaluateAnswer(catalogue[i], result);
    }
    appended += Deliver(window, context, report);
  }
  return appended;
}

}  // namespace

HttpRequestInput RequestInput(const ServiceEntry& entry, std::string_view inputBox) {
  ServiceRequest request = BuildRequest(entry, inputBox);
  HttpRequestInput input;
  input.url = std::move(request.url);
  if (entry.method == HttpMethod::Post) {
    input.method = "post";
    input.body = std::move(request.body);
  }
  return input;
}

ServiceReport EvaluateAnswer(const ServiceEntry& entry, const HttpResult& result) {
  ServiceReport report;
  report.service = entry.number;
  report.status = result.status;

  // The answer may be tens of MiB: it is looked at where it lies, and copied only when it has to
  // be converted.
  std::string converted;
  std::string_view answer = result.text;
  if (entry.convertFromUtf8 && !result.convertedFromUtf8) {
    converted = Utf8ToAnsi(answer);
    answer = converted;
  }

  std::string piece;  // a link cut out of the answer
  std::optional<std::string_view> extracted;
  std::size_t found = 0;
  switch (entry.extraction) {
    case ExtractionKind::Pattern: {
      PatternMatch pattern;
      pattern.Compile(entry.pattern);
      const std::vector<MatchResult> matches = pattern.SearchAll(answer);
      found = matches.size();
      if (found == 1) {
        piece = GroupText(matches.front(), answer, 1);
        extracted = piece;
      }
      break;
    }
    case ExtractionKind::Markers: {
      std::vector<std::string> items;
      ExtractBetweenMarkers(answer, entry.leftMarker, entry.rightMarker, items);
      found = items.size();
      if (found == 1) {
        piece = std::move(items.front());
        extracted = piece;
      }
      break;
    }
    case ExtractionKind::WholeAnswer:
      // A failed request or an error page is no short link.
      if (!answer.empty() && IsSuccessStatus(result.status)) {
        extracted = answer;
        found = 1;
      }
      break;
  }

  if (extracted) {
    report.outcome = ServiceOutcome::LineAppended;
    report.line.reserve(entry.outputPrefix.size() + extracted->size() + 2);
    report.line.append(entry.outputPrefix).append(*extracted).append("\r\n");
  } else if (result.text.empty() ||
             (entry.extraction == ExtractionKind::WholeAnswer && !IsSuccessStatus(result.status))) {
    report.outcome = ServiceOutcome::RequestFailed;
  } else if (found > 1) {
    report.outcome = ServiceOutcome::SeveralMatches;
  } else {
    report.outcome = ServiceOutcome::NoMatch;
  }
  return report;
}

int RunShortening(const Catalogue& catalogue, WindowOperations& window, const RunOptions& options) {
  RunContext context(options);
  window.ClearOutputBox();
  return options.parallel ? RunParallel(catalogue, window, context, options.limits)
                          : RunSequential(catalogue, window, context, options.limits);
}

}  // namespace brevimo
