// Costs of the web request operation against bare library use, in one binary:
// - per-request overhead on loopback with a 16 KiB answer: HttpRequest (the thread's transfer
//   loop, blocking wait, answer steps) against a bare libcurl request on a kept easy handle, both
//   keeping their connection open (target ratio <= 1.05);
// - decoding a 10 MiB gzip body: DecodeContent against a plain zlib inflate loop (target
//   throughput >= 0.8x);
// - peak resident memory after hostile answers (a gzip bomb, an endless body) at the default caps
//   (target < 200 MiB).
// The ratios are printed after the benchmark table; run with --benchmark_repetitions=N to compare
// medians.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>
#include <zlib.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "net/content_decoding.h"
#include "net/http_request.h"
#include "net/request_plan.h"
#include "support/compression.h"

namespace {

using namespace std::chrono_literals;

using brevimo::test::GzipMember;

// ---- a Beast server on 127.0.0.1 -------------------------------------------------------------

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Serves every connection from one thread, asynchronously, so that both sides of a comparison
// (each keeping its own connection open) are answered by the same thread on the same core:
// /16k a 16 KiB page, /bomb a gzip bomb, /endless a chunked body that never ends. The head and
// the body of an answer go out in one write.
class LoopbackServer {
 public:
  LoopbackServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    std::string page;
    while (page.size() < 16 * 1024) page += "<li><a href=\"http://s.example/abc\">abc</a></li>\n";
    page.resize(16 * 1024);
    page_ = page;
    bomb_ = brevimo::test::GzipBomb(std::size_t{2} << 30);
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, Accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackServer() {
    io_.stop();
    thread_.join();
  }
  std::string Url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  const std::string& page() const { return page_; }

 private:
  static constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kNoThrow);
      if (ec) co_return;
      asio::co_spawn(io_, Serve(std::move(socket)), asio::detached);
    }
  }

  // Answers requests on `socket` until the client closes it or a write fails.
  asio::awaitable<void> Serve(tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::empty_body> request;
      auto [readFailed, unused] = co_await http::async_read(socket, buffer, request, kNoThrow);
      if (readFailed) co_return;
      const std::string_view target = request.target();
      if (target == "/endless") {
        static const std::string chunk = "10000\r\n" + std::string(64 * 1024, 'e') + "\r\n";
        const std::string head = Head("Transfer-Encoding: chunked");
        auto [failed, n] = co_await asio::async_write(socket, asio::buffer(head), kNoThrow);
        while (!failed)
          std::tie(failed, n) = co_await asio::async_write(socket, asio::buffer(chunk), kNoThrow);
        co_return;
      }
      const bool bomb = target == "/bomb";
      const std::string& body = bomb ? bomb_ : page_;
      std::string head = Head("Content-Length: " + std::to_string(body.size()));
      if (bomb) head.insert(head.size() - 2, "Content-Encoding: gzip\r\n");
      const std::array<asio::const_buffer, 2> answer{asio::buffer(head), asio::buffer(body)};
      auto [failed, n] = co_await asio::async_write(socket, answer, kNoThrow);
      if (failed) co_return;
    }
  }

  static std::string Head(const std::string& framing) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + framing + "\r\n\r\n";
  }

  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  std::string page_;
  std::string bomb_;
  int port_ = 0;
  std::thread thread_;
};

LoopbackServer& Server() {
  static LoopbackServer server;
  return server;
}

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// ---- memory under hostile answers -------------------------------------------------------------

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_HostileAnswersPeakRss(benchmark::State& state) {
  brevimo::BlockingWaiter waiter;
  std::size_t bombText = 0, endlessText = 0;
  for (auto _ : state) {
    brevimo::HttpRequestInput bomb;
    bomb.url = Server().Url("/bomb");
    bombText = brevimo::HttpRequest(bomb, waiter).text.size();
    brevimo::HttpRequestInput endless;
    endless.url = Server().Url("/endless");
    endlessText = brevimo::HttpRequest(endless, waiter).text.size();
  }
  state.counters["bomb_text_MiB"] = static_cast<double>(bombText) / (1 << 20);
  state.counters["endless_text_MiB"] = static_cast<double>(endlessText) / (1 << 20);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
// Registered first so that the process's peak reflects these answers, not the decode benchmarks.
BENCHMARK(BM_HostileAnswersPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- per-request overhead ---------------------------------------------------------------------

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The header lines HttpRequest sends with a GET of `url`, as a libcurl list.
curl_slist* SameHeaderLines(const std::string& url) {
  brevimo::HttpRequestInput input;
  input.url = url;
  const auto plan = brevimo::PlanRequest(input);
  curl_slist* list = nullptr;
  if (!plan) return list;
  for (const std::string& line : plan->headers) list = curl_slist_append(list, line.c_str());
  return list;
}

// One bare libcurl request with the same request bytes as HttpRequest's, on an easy handle kept
// for the next, so that its connection stays open like HttpRequest's.
std::string BareCurlGet(const std::string& url) {
  static CURL* const h = curl_easy_init();
  static curl_slist* const headers = SameHeaderLines(url);
  std::string body;
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(h);
  return body;
}

void BM_BareCurlRequest(benchmark::State& state) {
  const std::string url = Server().Url("/16k");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (auto _ : state) {
    std::string body = BareCurlGet(url);
    if (body.size() != Server().page().size()) state.SkipWithError("short answer");
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_BareCurlRequest)->UseRealTime()->MinTime(1.0);

void BM_HttpRequest(benchmark::State& state) {
  brevimo::HttpRequestInput input;
  input.url = Server().Url("/16k");
  brevimo::BlockingWaiter waiter;
  for (auto _ : state) {
    brevimo::HttpResult result = brevimo::HttpRequest(input, waiter);
    if (result.text.size() != Server().page().size()) state.SkipWithError("short answer");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_HttpRequest)->UseRealTime()->MinTime(1.0);

// The hand-over alone: an exchange that fails before sending anything (an empty URL), i.e. the
// cost of starting a worker's exchange and waking the caller at its end.
void BM_HandOverRoundTrip(benchmark::State& state) {
  brevimo::BlockingWaiter waiter;
  const brevimo::HttpRequestInput input;
  for (auto _ : state) {
    brevimo::HttpResult result = brevimo::HttpRequest(input, waiter);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_HandOverRoundTrip)->UseRealTime()->MinTime(1.0);

// The two requests alternated within one loop, so that load from other processes falls on both
// alike; the counters hold the mean wall time of each and their ratio.
void BM_RequestPairInterleaved(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string url = Server().Url("/16k");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  brevimo::HttpRequestInput input;
  input.url = url;
  brevimo::BlockingWaiter waiter;
  Clock::duration bare{}, ours{};
  double bareCpu = 0, oursCpu = 0;
  for (auto _ : state) {
    const double c0 = ProcessCpuSeconds();
    auto t0 = Clock::now();
    std::string body = BareCurlGet(url);
    auto t1 = Clock::now();
    const double c1 = ProcessCpuSeconds();
    brevimo::HttpResult result = brevimo::HttpRequest(input, waiter);
    auto t2 = Clock::now();
    const double c2 = ProcessCpuSeconds();
    bare += t1 - t0;
    ours += t2 - t1;
    bareCpu += c1 - c0;
    oursCpu += c2 - c1;
    if (body.size() != Server().page().size() || result.text.size() != body.size())
      state.SkipWithError("short answer");
  }
  const double n = static_cast<double>(state.iterations());
  const double bareUs = std::chrono::duration<double, std::micro>(bare).count() / n;
  const double oursUs = std::chrono::duration<double, std::micro>(ours).count() / n;
  state.counters["bare_us"] = bareUs;
  state.counters["HttpRequest_us"] = oursUs;
  state.counters["ratio"] = oursUs / bareUs;
  // CPU time of the whole process (server thread included) per request: the work each costs,
  // apart from the time spent waiting to be scheduled.
  state.counters["cpu_ratio"] = oursCpu / bareCpu;
}
BENCHMARK(BM_RequestPairInterleaved)->UseRealTime()->MinTime(3.0);

// ---- decoding ---------------------------------------------------------------------------------

const std::string& TenMiBPage() {
  static const std::string page = [] {
    std::string s;
    unsigned x = 12345;
    while (s.size() < (std::size_t{10} << 20)) {
      x = x * 1103515245u + 12345u;
      s += "<tr><td class=\"c" + std::to_string(x % 97) + "\">" + std::to_string(x >> 7) +
           "</td><td>http://s.example/" + std::to_string(x % 100000) + "</td></tr>\n";
    }
    s.resize(std::size_t{10} << 20);
    return s;
  }();
  return page;
}

const std::string& TenMiBGzip() {
  static const std::string zipped = GzipMember(TenMiBPage());
  return zipped;
}

void BM_PlainZlibInflate(benchmark::State& state) {
  const std::string& in = TenMiBGzip();
  for (auto _ : state) {
    std::string out;
    z_stream zs{};
    inflateInit2(&zs, 16 + MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    unsigned char buffer[64 * 1024];
    int ret = Z_OK;
    while (ret == Z_OK) {
      zs.next_out = buffer;
      zs.avail_out = sizeof buffer;
      ret = inflate(&zs, Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(buffer), sizeof buffer - zs.avail_out);
    }
    inflateEnd(&zs);
    if (out.size() != TenMiBPage().size()) state.SkipWithError("bad inflate");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(TenMiBPage().size()));
}
BENCHMARK(BM_PlainZlibInflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DecodeContentGzip(benchmark::State& state) {
  const std::string& in = TenMiBGzip();
  for (auto _ : state) {
    std::string out = brevimo::DecodeContent("gzip", in);
    if (out.size() != TenMiBPage().size()) state.SkipWithError("bad decode");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(TenMiBPage().size()));
}
BENCHMARK(BM_DecodeContentGzip)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- ratios -----------------------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.function_name;
      if (aggregate || seconds_.count(name) == 0) seconds_[name] = run.GetAdjustedRealTime();
      if (aggregate) medians_[name] = true;
      auto ratio = run.counters.find("ratio");
      if (ratio != run.counters.end() && (aggregate || !medians_[name]))
        pairRatio_ = ratio->second.value;
      auto bytes = run.counters.find("bytes_per_second");
      if (bytes != run.counters.end() && (aggregate || !medians_[name]))
        throughput_[name] = bytes->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (seconds_.count("BM_HttpRequest") && seconds_.count("BM_BareCurlRequest")) {
      std::printf("HttpRequest / bare libcurl time per request, separate runs: %.3f\n",
                  seconds_["BM_HttpRequest"] / seconds_["BM_BareCurlRequest"]);
    }
    if (pairRatio_ > 0) {
      std::printf(
          "HttpRequest / bare libcurl time per request, interleaved: %.3f "
          "(target <= 1.05)\n",
          pairRatio_);
    }
    if (throughput_.count("BM_DecodeContentGzip") && throughput_.count("BM_PlainZlibInflate")) {
      std::printf("DecodeContent / plain inflate throughput: %.3f (target >= 0.8)\n",
                  throughput_["BM_DecodeContentGzip"] / throughput_["BM_PlainZlibInflate"]);
    }
  }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, double> throughput_;
  std::map<std::string, bool> medians_;
  double pairRatio_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
