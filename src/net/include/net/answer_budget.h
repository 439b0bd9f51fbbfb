// The process's budget for answer bytes.
//
// Each answer is capped on its own (HttpLimits: body, decoded body), but many at once (a batch's
// --jobs with --parallel) would multiply those caps. So every answer's bytes also draw on one
// total for the whole process, kProcessAnswerBytes: the body as it arrives, the decoded body as
// its buffer grows (while both are held, both count), the result's text until the last copy of
// the HttpResult goes, and a conversion of that text made while it is evaluated.
//
// Contract:
// - AnswerShare is one answer's part of the total. Draw(n) adds n bytes to it and to the total,
//   or, when the total would pass kProcessAnswerBytes, adds nothing and returns false. Give(n)
//   gives n of its bytes back; the rest goes back when the share is destroyed.
// - An exchange whose answer cannot draw what it needs ends with kOverSizeCap and the message
//   kOverBudgetMessage, and keeps no text: it is a failure, never a link cut short.
// - AnswerBytesInUse() is the total drawn now, for tests.
// - Thread-safe: shares of different answers draw at once; one share is used by one thread at a
//   time.
#pragma once

#include <cstddef>

namespace brevimo {

inline constexpr std::size_t kProcessAnswerBytes = std::size_t{256} << 20;
inline constexpr const char* kOverBudgetMessage = "answers at once over the process's size budget";

class AnswerShare {
 public:
  AnswerShare() = default;
  ~AnswerShare();
  AnswerShare(AnswerShare&& other) noexcept;
  AnswerShare& operator=(AnswerShare&& other) noexcept;
  AnswerShare(const AnswerShare&) = delete;
  AnswerShare& operator=(const AnswerShare&) = delete;

  bool Draw(std::size_t bytes);
  void Give(std::size_t bytes);
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

std::size_t AnswerBytesInUse();

}  // namespace brevimo
