// What a link's QR code costs: the code alone (QrForLink: the modules, the mask chosen by the
// penalty rules) and the whole PNG file of --qr-dir (QrForLink, DrawQr at 8 pixels per module,
// PngFile), for a typical 30-byte short link and for a link of 2 KiB.
//
// The goal is a code and its PNG for a 2 KiB link under 5 ms: compare BM_QrAndPng/2048 with it;
// BM_QrEncode and BM_DrawAndPng (the image and its file from a code made once) split it in two. The
// counters give the code's size in modules (its version is (modules - 17) / 4) and the PNG's bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "qr/qr_code.h"

namespace {

// A link of `bytes` bytes: a short link's shape for the small one, a long query of letters and
// digits (byte mode, as most links are) for the large one.
std::string LinkOf(int bytes) {
  std::string link = bytes <= 40 ? "https://spoo.me/" : "https://example.com/search?q=";
  std::mt19937 rng(7);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  while (link.size() < static_cast<std::size_t>(bytes)) link += alphabet[pick(rng)];
  return link;
}

void BM_QrEncode(benchmark::State& state) {
  const std::string link = LinkOf(static_cast<int>(state.range(0)));
  int modules = 0;
  for (auto _ : state) {
    auto code = brevimo::QrForLink(link);
    if (!code) {
      state.SkipWithError("no code");
      return;
    }
    modules = code->Size();
    benchmark::DoNotOptimize(code);
  }
  state.counters["modules"] = modules;
}
BENCHMARK(BM_QrEncode)->Arg(30)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_QrAndPng(benchmark::State& state) {
  const std::string link = LinkOf(static_cast<int>(state.range(0)));
  int modules = 0;
  std::size_t pngBytes = 0;
  for (auto _ : state) {
    auto code = brevimo::QrForLink(link);
    if (!code) {
      state.SkipWithError("no code");
      return;
    }
    const std::string png = brevimo::PngFile(brevimo::DrawQr(*code, 8));
    modules = code->Size();
    pngBytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["modules"] = modules;
  state.counters["png_bytes"] = static_cast<double>(pngBytes);
}
BENCHMARK(BM_QrAndPng)->Arg(30)->Arg(2048)->Unit(benchmark::kMillisecond);

// The file alone, from a code made once: DrawQr at 8 pixels per module and PngFile.
void BM_DrawAndPng(benchmark::State& state) {
  const auto code = brevimo::QrForLink(LinkOf(static_cast<int>(state.range(0))));
  if (!code) {
    state.SkipWithError("no code");
    return;
  }
  for (auto _ : state) {
    const std::string png = brevimo::PngFile(brevimo::DrawQr(*code, 8));
    benchmark::DoNotOptimize(png.data());
  }
}
BENCHMARK(BM_DrawAndPng)->Arg(30)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
