// What recording one run in the history costs: HistoryFile::Append of one run's line, the lock
// file taken and released, the line written, and the count of entries that follows while the
// file is under kTrimCheckBytes (history/history.h).
//
// The goal is under 1 ms a run. BM_Append/0 appends to a history that starts empty and keeps
// growing (far below its limit: no trim); BM_Append/N keeps a history of N entries of about
// 200 bytes at its limit (maxEntries = N), so that every append also trims the oldest entry
// away: for N = 1,000 the file stays just under kTrimCheckBytes, the dearest case, where each
// append reads the whole file and writes it anew. The counter gives the file's size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "history/history.h"

namespace {

std::string RunLine(int i) {
  const std::string object =
      "{\"address\": \"https://example.com/articles/" + std::to_string(i) +
      "?utm_source=bench\", \"links\": [{\"service\": 1, \"link\": \"https://is.gd/a" +
      std::to_string(i) + "\", \"name\": \"isgd\", \"verified\": true}], \"failures\": []}";
  return brevimo::HistoryLine(object, "2026-12-18T11:02:03Z", "cli");
}

void BM_Append(benchmark::State& state) {
  const auto keep = static_cast<std::size_t>(state.range(0));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("brevimo-history-bench-" + std::to_string(std::random_device{}()));
  const brevimo::HistoryFile history(folder / "history.jsonl");
  const std::size_t limit = keep == 0 ? 10'000'000 : keep;
  for (std::size_t i = 0; i < keep; ++i) {
    if (!history.Append(RunLine(static_cast<int>(i)), limit)) {
      state.SkipWithError("cannot write the history");
      return;
    }
  }
  int i = 0;
  for (auto _ : state) {
    if (!history.Append(RunLine(i++), limit)) {
      state.SkipWithError("cannot write the history");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(history.Path()));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Append)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
