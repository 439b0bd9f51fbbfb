#include "net/answer_budget.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace brevimo {
namespace {

std::atomic<std::size_t>& InUse() {
  static std::atomic<std::size_t> inUse{0};
  return inUse;
}

}  // namespace

AnswerShare::~AnswerShare() { Give(bytes_); }

AnswerShare::AnswerShare(AnswerShare&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}

AnswerShare& AnswerShare::operator=(AnswerShare&& other) noexcept {
  if (this != &other) {
    Give(bytes_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool AnswerShare::Draw(std::size_t bytes) {
  std::atomic<std::size_t>& inUse = InUse();
  std::size_t now = inUse.load(std::memory_order_relaxed);
  do {
    if (bytes > kProcessAnswerBytes - std::min(now, kProcessAnswerBytes)) return false;
  } while (!inUse.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  bytes_ += bytes;
  return true;
}

void AnswerShare::Give(std::size_t bytes) {
  bytes = std::min(bytes, bytes_);
  if (bytes == 0) return;
  bytes_ -= bytes;
  InUse().fetch_sub(bytes, std::memory_order_relaxed);
}

std::size_t AnswerBytesInUse() { return InUse().load(std::memory_order_relaxed); }

}  // namespace brevimo
