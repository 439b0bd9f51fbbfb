// Rate limits: the rule of a definition and the Retry-After header.
#include "shortening/rate_limit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <vector>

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

std::optional<int> Number(std::string_view text, std::size_t digits) {
  if (text.size() != digits || !std::all_of(text.begin(), text.end(), IsAsciiDigit))
    return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::optional<unsigned> MonthOf(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (name == kMonths[i]) return i + 1;
  }
  return std::nullopt;
}

// "HH:MM:SS" as a time of day.
std::optional<std::chrono::seconds> TimeOfDay(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const auto h = Number(text.substr(0, 2), 2), m = Number(text.substr(3, 2), 2),
             s = Number(text.substr(6, 2), 2);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  return std::chrono::hours(*h) + std::chrono::minutes(*m) + std::chrono::seconds(*s);
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const std::size_t end = std::min(text.find(' '), text.size());
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

// An HTTP date (RFC 9110, section 5.6.7) in any of its three forms.
std::optional<std::chrono::system_clock::time_point> HttpDate(
    std::string_view text, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::vector<std::string_view> w = Words(text);
  std::optional<int> day, year;
  std::optional<unsigned> month;
  std::string_view time;
  if (w.size() == 6 && w[0].ends_with(',') && w[5] == "GMT") {  // Sun, 06 Nov 1994 08:49:37 GMT
    day = Number(w[1], 2);
    month = MonthOf(w[2]);
    year = Number(w[3], 4);
    time = w[4];
  } else if (w.size() == 4 && w[0].ends_with(',') && w[3] == "GMT" && w[1].size() == 9 &&
             w[1][2] == '-' && w[1][6] == '-') {  // Sunday, 06-Nov-94 08:49:37 GMT
    day = Number(w[1].substr(0, 2), 2);
    month = MonthOf(w[1].substr(3, 3));
    year = Number(w[1].substr(7, 2), 2);
    time = w[2];
    if (year) {
      // A two-digit year more than 50 years ahead is the latest such year in the past.
      const int thisYear = static_cast<int>(year_month_day(floor<days>(now)).year());
      *year += thisYear - thisYear % 100;
      if (*year > thisYear + 50) *year -= 100;
    }
  } else if (w.size() == 5 && !w[0].ends_with(',')) {  // Sun Nov  6 08:49:37 1994
    month = MonthOf(w[1]);
    day = w[2].size() == 1 ? Number(w[2], 1) : Number(w[2], 2);
    time = w[3];
    year = Number(w[4], 4);
  } else {
    return std::nullopt;
  }
  const std::optional<seconds> clock = TimeOfDay(time);
  if (!day || !month || !year || !clock) return std::nullopt;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + *clock;
}

}  // namespace

std::optional<std::chrono::seconds> RetryAfterWait(std::string_view value,
                                                   std::chrono::system_clock::time_point now) {
  using std::chrono::seconds;
  value = TrimAsciiWhiteSpace(value);
  if (!value.empty() && std::all_of(value.begin(), value.end(), IsAsciiDigit)) {
    // Any number of digits: a wait too long to count is the longest wait.
    long long count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc{} || count > kLongestPause.count()) return kLongestPause;
    return seconds(count);
  }
  const auto date = HttpDate(value, now);
  if (!date) return std::nullopt;
  if (*date <= now) return seconds(0);
  const auto wait = std::chrono::ceil<seconds>(*date - now);
  return std::min(wait, kLongestPause);
}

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
