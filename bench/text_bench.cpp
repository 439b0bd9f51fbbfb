// FindText against glibc memmem on the same 1 MiB pages, and ExtractBetweenMarkers per item over
// growing pages.
//
// Compare each BM_FindText_X with BM_Memmem_X (bytes per second, same page, same needle); the
// BM_Extract runs report items per second, which should stay about the same from 1,000 to
// 1,000,000 items.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/marker_extraction.h"
#include "text/text_ops.h"

namespace {

constexpr std::size_t kPageSize = 1 << 20;
constexpr std::size_t kNeedleSize = 40;
constexpr std::size_t kNeedleFromEnd = 200;

struct Page {
  std::string text;
  std::string needle;
};

// Printable ASCII, with the needle copied from near the end so it is found only there.
const Page& AsciiPage() {
  static const Page page = [] {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> printable(0x20, 0x7E);
    Page p;
    p.text.resize(kPageSize);
    for (char& c : p.text) c = static_cast<char>(printable(rng));
    p.needle = p.text.substr(kPageSize - kNeedleFromEnd, kNeedleSize);
    return p;
  }();
  return page;
}

// Chinese text in code page 936 as it usually comes: double-byte characters from the GB2312
// area (every byte 0xA1 or above), with now and then (one in `asciiOneIn` characters) a short
// ASCII word; none at all when asciiOneIn is 0, which makes FindText look back over the whole
// page to find where the needle's candidate stands. The needle is twenty double-byte characters
// near the end.
Page MakeDoubleBytePage(int asciiOneIn) {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> lead(0xB0, 0xF7);
  std::uniform_int_distribution<int> trail(0xA1, 0xFE);
  std::uniform_int_distribution<int> pick(0, asciiOneIn > 0 ? asciiOneIn - 1 : 0);
  Page p;
  p.text.reserve(kPageSize);
  std::size_t needleAt = 0;
  while (p.text.size() + 2 <= kPageSize) {
    if (needleAt == 0 && p.text.size() >= kPageSize - kNeedleFromEnd) needleAt = p.text.size();
    if (needleAt == 0 && asciiOneIn > 0 && pick(rng) == 0) {
      p.text += " ab ";
    } else {
      p.text += static_cast<char>(lead(rng));
      p.text += static_cast<char>(trail(rng));
    }
  }
  p.needle = p.text.substr(needleAt, kNeedleSize);
  return p;
}

const Page& DoubleBytePage() {
  static const Page page = MakeDoubleBytePage(100);
  return page;
}

const Page& AllDoubleBytePage() {
  static const Page page = MakeDoubleBytePage(0);
  return page;
}

void RunFindText(benchmark::State& state, const Page& page) {
  for (auto _ : state) {
    int pos = brevimo::FindText(page.text, page.needle, 1, false);
    benchmark::DoNotOptimize(pos);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.text.size()));
}

void RunMemmem(benchmark::State& state, const Page& page) {
  for (auto _ : state) {
    const void* hit =
        memmem(page.text.data(), page.text.size(), page.needle.data(), page.needle.size());
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.text.size()));
}

void BM_FindText_Ascii(benchmark::State& state) { RunFindText(state, AsciiPage()); }
void BM_Memmem_Ascii(benchmark::State& state) { RunMemmem(state, AsciiPage()); }
void BM_FindText_DoubleByte(benchmark::State& state) { RunFindText(state, DoubleBytePage()); }
void BM_Memmem_DoubleByte(benchmark::State& state) { RunMemmem(state, DoubleBytePage()); }
void BM_FindText_AllDoubleByte(benchmark::State& state) { RunFindText(state, AllDoubleBytePage()); }
void BM_Memmem_AllDoubleByte(benchmark::State& state) { RunMemmem(state, AllDoubleBytePage()); }
void BM_FindText_AsciiIgnoreCase(benchmark::State& state) {
  const Page& page = AsciiPage();
  for (auto _ : state) {
    int pos = brevimo::FindText(page.text, page.needle, 1, true);
    benchmark::DoNotOptimize(pos);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.text.size()));
}

BENCHMARK(BM_FindText_Ascii);
BENCHMARK(BM_Memmem_Ascii);
BENCHMARK(BM_FindText_DoubleByte);
BENCHMARK(BM_Memmem_DoubleByte);
BENCHMARK(BM_FindText_AllDoubleByte);
BENCHMARK(BM_Memmem_AllDoubleByte);
BENCHMARK(BM_FindText_AsciiIgnoreCase);

// An answer page with `items` short links between markers, with some markup in between.
void BM_Extract(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  std::string page;
  page.reserve(items * 48);
  for (std::size_t i = 0; i < items; ++i) {
    page += "<td><a href=x>";
    page += "http://s.example/";
    page += std::to_string(i);
    page += "</a></td>\n";
  }
  // One untimed call first, so that every timed call finds the list's capacity and the heap
  // already taken from the system: the figure is the steady per-item cost, not the first-touch
  // page faults, which would weigh on the few iterations of the largest page only.
  std::vector<std::string> results;
  brevimo::ExtractBetweenMarkers(page, "<a href=x>", "</a>", results);
  for (auto _ : state) {
    int count = brevimo::ExtractBetweenMarkers(page, "<a href=x>", "</a>", results);
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(items));
}
BENCHMARK(BM_Extract)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
