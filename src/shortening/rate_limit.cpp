// Rate limits: the rule of a definition and the Retry-After header.
#include "shortening/rate_limit.h"

#include <algorithm>
#include <cstddef>

#include "text/bytes.h"

namespace brevimo {
namespace {

bool IsStatusRule(std::string_view rule) {
  return rule.size() == 3 && std::all_of(rule.begin(), rule.end(), IsAsciiDigit);
}

long StatusOf(std::string_view rule) {
  return (rule[0] - '0') * 100L + (rule[1] - '0') * 10L + (rule[2] - '0');
}

bool IsHeaderName(std::string_view line, std::string_view lowerName) {
  return line.size() > lowerName.size() && line[lowerName.size()] == ':' &&
         StartsWithIgnoringCase(line, lowerName);
}

bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

bool IsRateLimited(std::string_view rule, long status, std::string_view answer) {
  if (status == kTooManyRequests) return true;
  if (rule.empty()) return false;
  if (IsStatusRule(rule)) return status == StatusOf(rule);
  return answer.find(rule) != std::string_view::npos;
}

std::optional<std::string> RetryAfter(std::string_view rawHeaders) {
  while (!rawHeaders.empty()) {
    const std::size_t end = rawHeaders.find('\n');
    std::string_view line = rawHeaders.substr(0, end);
    rawHeaders.remove_prefix(end == std::string_view::npos ? rawHeaders.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!IsHeaderName(line, "retry-after")) continue;
    const std::string_view value = TrimAsciiWhiteSpace(line.substr(line.find(':') + 1));
    if (value.empty() || value.size() > 64 || !IsPrintableAscii(value)) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace brevimo
