// What evaluating one answer costs in memory, whatever the answer holds: every byte the program
// allocates through operator new is counted (this program replaces it), and an answer of tens of
// MiB made of millions of matches, items, JSON values or levels, or of one huge link, may cost at
// most a few MiB besides itself. The bound covers the extraction and the exactly-one rule, which
// needs no more than two matches; it holds under the sanitizers too, since it counts what the
// program asks for, not what the allocator keeps.
//
// The count replaces the global operator new and delete, so this is a program of its own: the
// other tests keep the sanitizers' own checks of new and delete.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"

namespace {

// Each block carries its size in front of it, so that a release can be counted.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* Allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t live = liveBytes.fetch_add(size) + size;
  std::size_t peak = peakBytes.load();
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  liveBytes.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }

namespace brevimo {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kAnswerBytes = 30 * kMiB;
// A valid JSON document is read to its end, value by value, which is slow under the sanitizers:
// 8 MiB of small values would already have cost the built document about 170 MiB.
constexpr std::size_t kJsonBytes = 8 * kMiB;
constexpr std::size_t kMostExtraBytes = kMiB;

// `piece` repeated to at least `size` bytes (whole pieces), between `head` and `tail`. The
// repeats double, so that building tens of MiB stays quick under the sanitizers.
std::string Answer(std::string_view head, std::string_view piece, std::size_t size,
                   std::string_view tail = {}) {
  std::string pieces(piece);
  while (pieces.size() * 2 <= size) pieces += pieces;
  const std::size_t more =
      pieces.size() < size ? (size - pieces.size() + piece.size() - 1) / piece.size() : 0;
  pieces.append(pieces, 0, more * piece.size());
  std::string text;
  text.reserve(head.size() + pieces.size() + tail.size());
  text.append(head).append(pieces).append(tail);
  return text;
}

ServiceEntry UserEntry(ExtractionKind kind, std::string first, std::string second = {}) {
  ServiceEntry entry;
  entry.number = 1;
  entry.name = "t";
  entry.extraction = kind;
  if (kind == ExtractionKind::Pattern) entry.pattern = std::move(first);
  if (kind == ExtractionKind::Markers) {
    entry.leftMarker = std::move(first);
    entry.rightMarker = std::move(second);
  }
  if (kind == ExtractionKind::JsonPointer) entry.jsonPointer = std::move(first);
  return entry;
}

TEST(ExtractionMemory, CountingSeesTheProgramsAllocations) {
  const std::size_t before = liveBytes.load();
  auto block = std::make_unique<std::string>(kMiB, 'x');
  EXPECT_GE(liveBytes.load(), before + kMiB);
  block.reset();
  EXPECT_EQ(liveBytes.load(), before);
}

TEST(ExtractionMemory, AnAnswerOfMillionsOfMatchesCostsAFewMiB) {
  const ServiceEntry service1 = BuildCatalogue(BuiltInSettings())[0];
  const std::string statlink = R"(<b>Short url</b>: <a id="statlink" href="http://s/1">)";
  const struct {
    const char* name;
    ServiceEntry entry;
    std::function<std::string()> answer;
    bool utf8;
    ServiceOutcome outcome;
    std::string line = {};
  } cases[] = {
      {"a pattern matching every byte", UserEntry(ExtractionKind::Pattern, "(a)"),
       [] { return std::string(kAnswerBytes, 'a'); }, false, ServiceOutcome::SeveralMatches},
      {"a built-in pattern matching a million times", service1,
       [&] { return Answer("", statlink, kAnswerBytes); }, false, ServiceOutcome::SeveralMatches},
      {"markers around ten million items", UserEntry(ExtractionKind::Markers, "<", ">"),
       [] { return Answer("", "<a>", kAnswerBytes); }, false, ServiceOutcome::SeveralMatches},
      {"markers around ten million items, UTF-8", UserEntry(ExtractionKind::Markers, "<", ">"),
       [] { return Answer("", "<a>", kAnswerBytes); }, true, ServiceOutcome::SeveralMatches},
      {"a JSON document of 60 MiB of '['", UserEntry(ExtractionKind::JsonPointer, "/a/b"),
       [] { return std::string(2 * kAnswerBytes, '['); }, true, ServiceOutcome::NoMatch},
      {"a JSON document of four million values", UserEntry(ExtractionKind::JsonPointer, "/a/b"),
       [] { return Answer(R"({"pad": [0)", ",0", kJsonBytes, R"(], "a": {"b": "http://s/j"}})"); },
       true, ServiceOutcome::LineAppended, "http://s/j\r\n"},
      {"a JSON document of 400000 objects", UserEntry(ExtractionKind::JsonPointer, "/1/b"),
       [] { return Answer("[", R"({"b": "http://s/j"},)", kJsonBytes, "{}]"); }, true,
       ServiceOutcome::LineAppended, "http://s/j\r\n"},
      // One link of 30 MiB is no link, and is not copied to find that out.
      {"a pattern's group of 30 MiB", UserEntry(ExtractionKind::Pattern, "<(.*)>"),
       [] { return Answer("<http://", "w", kAnswerBytes, ">"); }, false, ServiceOutcome::NotALink},
      {"a marker item of 30 MiB", UserEntry(ExtractionKind::Markers, "<", ">"),
       [] { return Answer("<http://", "w", kAnswerBytes, ">"); }, false, ServiceOutcome::NotALink},
      {"a whole answer of 30 MiB", UserEntry(ExtractionKind::WholeAnswer, ""),
       [] { return Answer("http://", "w", kAnswerBytes); }, true, ServiceOutcome::NotALink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult result;
    result.status = 200;
    result.utf8 = c.utf8;
    result.text = c.answer();
    const std::size_t before = liveBytes.load();
    peakBytes = before;
    const ServiceReport report = EvaluateAnswer(c.entry, std::move(result));
    const std::size_t extra = peakBytes.load() - before;
    std::cout << "[memory] " << c.name << ": " << extra / 1024 << " KiB over the answer\n";
    EXPECT_EQ(report.outcome, c.outcome) << FailureText(report);
    EXPECT_TRUE(report.line == c.line)
        << report.line.size() << " bytes: " << report.line.substr(0, 80);
    EXPECT_LE(extra, kMostExtraBytes);
  }
}

}  // namespace
}  // namespace brevimo
