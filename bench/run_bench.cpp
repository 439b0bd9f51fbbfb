// A whole shortening run against the local demo services on loopback, next to twelve bare
// libcurl requests to the same services with the same URLs and bodies.
//
// BM_RunVsBareInterleaved alternates the sides within one loop and reports their ratio (target:
// the whole run at most 1.10 times as long as the bare requests); BM_WholeRun against
// BM_BareCurl gives the same comparison from separate runs. BM_TwelveHttpRequests
// sends the same twelve requests through HttpRequest without the run, which splits the gap into
// the run's own share (BM_WholeRun against it) and the web request's (it against BM_BareCurl). With
// every answer delayed by 200 ms, BM_ParallelRun_Delayed200 should stay within 1.5 times 200 ms,
// while BM_SequentialRun_Delayed200 takes about twelve times that.
// BM_ThirtyDefinedServices_Parallel asks 30 user-defined services, each its own loopback server
// answering after 50 to 200 ms: with --parallel the run should take at most 1.5 times the
// slowest delay (counter ratio_to_slowest). BM_ThirtyDefinedServices_ParallelChecked checks their
// links too, each answering its check after 100 ms: at most 1.5 times the slowest delay plus one
// check, and about 1.0 when each answer's check starts as it comes in.
//
// BM_LinkCheckCost_* time, in one loop, a sequential run without and with link checks, one check
// alone, and a parallel run without and with checks, against the demo services answering each
// shortening request after 200 ms. Counters: seq_ratio is (sequential with checks - one check) /
// sequential without (target <= 1.15: the check of service N runs while service N+1 is asked, so
// only the last check adds its time); par_ratio is parallel with checks / parallel without
// (target <= 1.3). Delayed200 uses the demo services as `brevimo-demo-services --delay 200` runs
// them: the short links answer at once, so a check costs a loopback round trip. In
// Delayed200_LinksToo the short links also answer after 200 ms, as a real service's might: there a
// parallel run cannot end before its slowest answer plus one check, so par_ratio_to_floor is
// parallel with checks / (parallel without + one check) (target <= 1.3), and the sequential
// target shows whether the checks overlap the requests at all.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo_services.h"
#include "linkcheck/link_check.h"
#include "net/request_plan.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"
#include "support/scripted_server.h"
#include "support/string_window.h"

namespace {

using namespace brevimo;

constexpr std::string_view kAddress = "example.com/bench?a=1&b=2";

// The demo services holding each shortening answer back `delayMs`, and each short link's answer
// `linkDelayMs`; started once for each pair of delays.
DemoServices& Demo(int delayMs, int linkDelayMs = 0) {
  static std::map<std::pair<int, int>, std::unique_ptr<DemoServices>> started;
  std::unique_ptr<DemoServices>& slot = started[{delayMs, linkDelayMs}];
  if (!slot) {
    DemoOptions options;
    options.delay = std::chrono::milliseconds(delayMs);
    options.linkDelay = std::chrono::milliseconds(linkDelayMs);
    slot = DemoServices::StartOnFreePorts(options);
  }
  if (!slot) std::abort();
  return *slot;
}

void RunAgainstDemo(benchmark::State& state, int delayMs, bool parallel) {
  const Catalogue catalogue = BuildCatalogue(Demo(delayMs).PointSettings());
  RunOptions options;
  options.parallel = parallel;
  StringWindow window{std::string(kAddress)};
  int lines = 0;
  for (auto _ : state) {
    lines = RunShortening(catalogue, window, options);
    benchmark::DoNotOptimize(window.output.data());
  }
  if (lines != 12) state.SkipWithError("a service gave no line");
}

void BM_WholeRun(benchmark::State& state) { RunAgainstDemo(state, 0, false); }

void BM_ParallelRun(benchmark::State& state) { RunAgainstDemo(state, 0, true); }

void BM_ParallelRun_Delayed200(benchmark::State& state) { RunAgainstDemo(state, 200, true); }

void BM_SequentialRun_Delayed200(benchmark::State& state) { RunAgainstDemo(state, 200, false); }

// Counts the links whose check found that they lead to the address.
class VerifiedLinks final : public RunObserver {
 public:
  void ServiceFinished(const ServiceReport& report) override {
    if (report.check && report.check->result == CheckResult::kVerified) ++count;
  }
  int count = 0;
};

// 30 services of the user's own, [service.sN] each, on servers of their own that answer the
// whole link after 50 + 5 * N ms (at most 195 ms). With a `checkDelay` the run checks the links,
// which point back at their own server and answer a check after that long.
void ThirtyDefinedServices(benchmark::State& state, std::chrono::milliseconds checkDelay) {
  const bool checkLinks = checkDelay.count() > 0;
  constexpr int kServices = 30;
  const auto delayOf = [](int n) { return std::chrono::milliseconds(50 + 5 * n); };
  std::vector<std::unique_ptr<test::ScriptedServer>> servers;
  servers.reserve(kServices);
  std::string ini = "[services]\nask =";
  for (int n = 0; n < kServices; ++n) ini += " s" + std::to_string(n);
  ini += "\n";
  for (int n = 0; n < kServices; ++n) {
    servers.push_back(std::make_unique<test::ScriptedServer>([=, &servers](
                                                                 test::ScriptedConnection& c) {
      if (c.request().requestLine.find("/link") != std::string::npos) {
        if (c.Sleep(checkDelay))
          c.Send(test::CannedResponse(301, "Location: http://example.com/bench?a=1&b=2\r\n", ""));
        return;
      }
      if (c.Sleep(delayOf(n))) {
        c.Send(test::CannedResponse(
            200, "Content-Type: text/plain\r\n",
            checkLinks ? servers[n]->Url("/link") : "http://s.example/" + std::to_string(n)));
      }
    }));
    ini +=
        "[service.s" + std::to_string(n) + "]\nurl = " + servers.back()->Url("/s") + "?u={url}\n";
  }
  const SettingsLoad load = ParseSettings(ini, "thirty.ini");
  if (!load) return state.SkipWithError(load.error().c_str());
  const Catalogue catalogue = BuildCatalogue(*load);
  RunOptions options;
  options.parallel = true;
  options.checkLinks = checkLinks;
  VerifiedLinks verified;
  options.observer = &verified;
  StringWindow window{std::string(kAddress)};
  int lines = 0;
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    lines = RunShortening(catalogue, window, options);
    total += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(window.output.data());
  }
  if (lines != kServices) return state.SkipWithError("a service gave no line");
  if (checkLinks && verified.count != kServices * state.iterations())
    return state.SkipWithError("a link was not verified");
  const std::chrono::duration<double> mean = total / state.iterations();
  const std::chrono::duration<double> slowest = delayOf(kServices - 1) + checkDelay;
  state.counters["ratio_to_slowest"] = mean / slowest;
}

void BM_ThirtyDefinedServices_Parallel(benchmark::State& state) {
  ThirtyDefinedServices(state, std::chrono::milliseconds(0));
}

void BM_ThirtyDefinedServices_ParallelChecked(benchmark::State& state) {
  ThirtyDefinedServices(state, std::chrono::milliseconds(100));
}

// The sequential and parallel runs without and with link checks, and one check alone, alternated
// within one loop against the demo services (shortening answers after 200 ms, short links' after
// `linkDelayMs`). Counters: each side's mean wall time, seq_ratio, par_ratio and
// par_ratio_to_floor (see the opening comment).
void LinkCheckCost(benchmark::State& state, int linkDelayMs) {
  using Clock = std::chrono::steady_clock;
  const Catalogue catalogue = BuildCatalogue(Demo(200, linkDelayMs).PointSettings());
  StringWindow window{std::string(kAddress)};
  BlockingWaiter waiter;
  Clock::duration seqPlain{}, seqChecked{}, oneCheck{}, parPlain{}, parChecked{};
  // Times one run into `total`; false unless every service gave a line, each verified when checked.
  const auto timedRun = [&](bool parallel, bool checkLinks, Clock::duration& total) {
    VerifiedLinks verified;
    RunOptions options;
    options.parallel = parallel;
    options.checkLinks = checkLinks;
    options.observer = &verified;
    const auto start = Clock::now();
    const int lines = RunShortening(catalogue, window, options);
    total += Clock::now() - start;
    return lines == 12 && (!checkLinks || verified.count == 12);
  };
  for (auto _ : state) {
    if (!timedRun(false, false, seqPlain) || !timedRun(false, true, seqChecked))
      return state.SkipWithError("a sequential run gave fewer than twelve verified lines");
    // The first link of that run, checked once more on its own.
    const std::string link = window.output.substr(0, window.output.find("\r\n"));
    const auto start = Clock::now();
    const LinkCheck check = CheckLink(link, "http://" + std::string(kAddress), {}, waiter);
    oneCheck += Clock::now() - start;
    if (check.result != CheckResult::kVerified)
      return state.SkipWithError(("the check alone: " + CheckText(check)).c_str());
    if (!timedRun(true, false, parPlain) || !timedRun(true, true, parChecked))
      return state.SkipWithError("a parallel run gave fewer than twelve verified lines");
  }
  const double n = static_cast<double>(state.iterations());
  auto ms = [n](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / n;
  };
  state.counters["seq_ms"] = ms(seqPlain);
  state.counters["seq_checked_ms"] = ms(seqChecked);
  state.counters["check_ms"] = ms(oneCheck);
  state.counters["par_ms"] = ms(parPlain);
  state.counters["par_checked_ms"] = ms(parChecked);
  state.counters["seq_ratio"] = (ms(seqChecked) - ms(oneCheck)) / ms(seqPlain);
  state.counters["par_ratio"] = ms(parChecked) / ms(parPlain);
  state.counters["par_ratio_to_floor"] = ms(parChecked) / (ms(parPlain) + ms(oneCheck));
}

void BM_LinkCheckCost_Delayed200(benchmark::State& state) { LinkCheckCost(state, 0); }

void BM_LinkCheckCost_Delayed200_LinksToo(benchmark::State& state) { LinkCheckCost(state, 200); }

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The twelve requests of a run sent through HttpRequest alone; returns how many answered.
std::size_t TwelveHttpRequests(const Catalogue& catalogue, const std::string& address,
                               Waiter& waiter) {
  std::size_t answered = 0;
  for (const ServiceEntry& entry : catalogue) {
    const HttpResult result = HttpRequest(RequestInput(entry, address).value(), waiter);
    if (!result.text.empty()) ++answered;
    benchmark::DoNotOptimize(result.text.data());
  }
  return answered;
}

// The requests of a run, planned once the way HttpRequest plans them: URL, header lines, body.
struct BareRequest {
  RequestPlan plan;
  curl_slist* headers = nullptr;  // plan.headers and "Expect:" (HttpRequest sends no Expect)
};

std::vector<BareRequest> PlanBareRequests(const Catalogue& catalogue, const std::string& address) {
  std::vector<BareRequest> requests(catalogue.size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    BareRequest& r = requests[i];
    auto plan = PlanRequest(RequestInput(catalogue[i], address).value());
    if (!plan) std::abort();
    r.plan = std::move(*plan);
    for (const std::string& line : r.plan.headers)
      r.headers = curl_slist_append(r.headers, line.c_str());
    r.headers = curl_slist_append(r.headers, "Expect:");
  }
  return requests;  // the lists live as long as the process: the benchmark plans once per side
}

// The same twelve exchanges on bare libcurl, in catalogue order and with the same request bytes,
// on one easy handle that keeps its connections open for the next requests (as HttpRequest
// keeps them for its thread).
std::size_t TwelveBareCurlRequests(const std::vector<BareRequest>& requests) {
  static CURL* const curl = curl_easy_init();
  std::size_t answered = 0;
  for (const BareRequest& request : requests) {
    std::string answer;
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 32L);
    curl_easy_setopt(curl, CURLOPT_URL, request.plan.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request.headers);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (request.plan.SendsBody()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.plan.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.plan.body.data());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_perform(curl) == CURLE_OK && !answer.empty()) ++answered;
    benchmark::DoNotOptimize(answer.data());
  }
  return answered;
}

void BM_TwelveHttpRequests(benchmark::State& state) {
  const Catalogue catalogue = BuildCatalogue(Demo(0).PointSettings());
  StringWindow window{std::string(kAddress)};
  BlockingWaiter waiter;
  std::size_t answered = 0;
  for (auto _ : state) answered = TwelveHttpRequests(catalogue, window.ReadInputBox(), waiter);
  if (answered != catalogue.size()) state.SkipWithError("a service did not answer");
}

void BM_BareCurl(benchmark::State& state) {
  const Catalogue catalogue = BuildCatalogue(Demo(0).PointSettings());
  StringWindow window{std::string(kAddress)};
  std::size_t answered = 0;
  const std::vector<BareRequest> requests = PlanBareRequests(catalogue, window.ReadInputBox());
  for (auto _ : state) answered = TwelveBareCurlRequests(requests);
  if (answered != catalogue.size()) state.SkipWithError("a service did not answer");
}

// The whole run, the twelve HttpRequest calls and the twelve bare requests alternated within one
// loop, so that load from other processes falls on all three alike. Counters: the mean wall time
// of each side, `ratio` (whole run / bare, target <= 1.10) and `http_ratio` (twelve HttpRequest
// calls / bare).
void BM_RunVsBareInterleaved(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Catalogue catalogue = BuildCatalogue(Demo(0).PointSettings());
  StringWindow window{std::string(kAddress)};
  BlockingWaiter waiter;
  const std::string address = window.ReadInputBox();
  const std::vector<BareRequest> requests = PlanBareRequests(catalogue, address);
  Clock::duration bare{}, http{}, run{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::size_t bareAnswered = TwelveBareCurlRequests(requests);
    const auto t1 = Clock::now();
    const int lines = RunShortening(catalogue, window, RunOptions{});
    const auto t2 = Clock::now();
    const std::size_t httpAnswered = TwelveHttpRequests(catalogue, address, waiter);
    const auto t3 = Clock::now();
    bare += t1 - t0;
    run += t2 - t1;
    http += t3 - t2;
    if (bareAnswered != 12 || lines != 12 || httpAnswered != 12)
      state.SkipWithError("a service gave no answer or no line");
  }
  const double n = static_cast<double>(state.iterations());
  auto ms = [n](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / n;
  };
  state.counters["bare_ms"] = ms(bare);
  state.counters["run_ms"] = ms(run);
  state.counters["http_ms"] = ms(http);
  state.counters["ratio"] = ms(run) / ms(bare);
  state.counters["http_ratio"] = ms(http) / ms(bare);
}

BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TwelveHttpRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RunVsBareInterleaved)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_ParallelRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ParallelRun_Delayed200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ThirtyDefinedServices_Parallel)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK(BM_ThirtyDefinedServices_ParallelChecked)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK(BM_SequentialRun_Delayed200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LinkCheckCost_Delayed200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LinkCheckCost_Delayed200_LinksToo)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
