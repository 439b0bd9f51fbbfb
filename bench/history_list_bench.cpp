// The history window's list over a history of 10 and of 100,000 entries (an address and three
// links each, about 390 bytes a line, as bench/cli_history.sh writes them): reading the file into
// the list (HistoryList::Load) and one search over it (HistoryList::Filter) with a text found in
// one entry in a thousand, and with one found in every entry. The window draws only the rows it
// shows, so these are what opening and filtering cost; the goal for each is under 300 ms at
// 100,000 entries.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "window/history_window.h"

namespace {

class HistoryFixture {
 public:
  explicit HistoryFixture(int entries)
      : folder_(std::filesystem::temp_directory_path() /
                ("brevimo-history-list-bench-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(folder_);
    std::ofstream out(File(), std::ios::binary);
    for (int i = 0; i < entries; ++i) {
      const std::string n = std::to_string(i);
      out << brevimo::HistoryLine(
          "{\"address\": \"https://example.com/articles/" + n +
              "?ref=" + (i % 1000 == 7 ? "needle" : "feed") +
              "\", \"links\": [{\"service\": 1, \"link\": \"https://is.gd/a" + n +
              "\", \"name\": \"isgd\", \"verified\": true}, {\"service\": 2, \"link\": "
              "\"https://v.gd/b" +
              n +
              "\", \"name\": \"vgd\", \"verified\": false, \"check\": \"preview page\"}, "
              "{\"service\": 3, \"link\": \"https://da.gd/c" +
              n + "\", \"name\": \"dagd\"}], \"failures\": []}",
          "2026-12-18T11:02:03Z", "cli");
    }
  }
  ~HistoryFixture() { std::filesystem::remove_all(folder_); }
  std::filesystem::path File() const { return folder_ / "history.jsonl"; }

 private:
  std::filesystem::path folder_;
};

void BM_Load(benchmark::State& state) {
  const HistoryFixture fixture(static_cast<int>(state.range(0)));
  const brevimo::HistoryFile file(fixture.File());
  for (auto _ : state) {
    brevimo::window::HistoryList list;
    if (!list.Load(file)) state.SkipWithError("cannot read the history");
    benchmark::DoNotOptimize(list.RowCount());
  }
}
BENCHMARK(BM_Load)->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Filter(benchmark::State& state, const char* text) {
  const HistoryFixture fixture(static_cast<int>(state.range(0)));
  brevimo::window::HistoryList list;
  if (!list.Load(brevimo::HistoryFile(fixture.File()))) state.SkipWithError("cannot read");
  for (auto _ : state) {
    list.Filter(text);
    benchmark::DoNotOptimize(list.RowCount());
    list.Filter("");
  }
  state.counters["rows"] = static_cast<double>(list.RowCount());
}
BENCHMARK_CAPTURE(BM_Filter, rare, "NEEDLE")->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter, every, "example.com")
    ->Arg(10)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
