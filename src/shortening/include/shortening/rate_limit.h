// Rate limits: telling an answer that says "asked too often" from other failures.
//
// An answer is rate limited when its status is 429 (Too Many Requests), or when the service's
// definition names its own sign (the settings key `ratelimit`): three digits are an HTTP status
// (is.gd's simple format answers 502), any other text is looked for in the answer's bytes as
// they arrived (a user's text is UTF-8, like an answer labelled so). Such an answer fails as
// FailureKind::kRateLimited, with the wait its Retry-After header names.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brevimo {

inline constexpr long kTooManyRequests = 429;

// Whether an answer with `status` and body `answer` is rate limited under `rule` (the
// definition's `ratelimit` value; empty: 429 only).
bool IsRateLimited(std::string_view rule, long status, std::string_view answer);

// The Retry-After value of a raw header block (lines ending in CR LF or LF), trimmed: none when
// absent, empty, longer than 64 characters or holding anything but printable ASCII.
std::optional<std::string> RetryAfter(std::string_view rawHeaders);

// How long a Retry-After value asks to wait, measured from `now`: whole seconds (digits only),
// or an HTTP date in any of its three forms ("Sun, 06 Nov 1994 08:49:37 GMT", the obsolete
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"), a date already past being no
// wait; at most kLongestPause. None when the value is neither.
std::optional<std::chrono::seconds> RetryAfterWait(std::string_view value,
                                                   std::chrono::system_clock::time_point now);

// The longest a service's answer can make it wait, and the wait of a rate-limited answer that
// names none.
inline constexpr std::chrono::seconds kLongestPause{3600};
inline constexpr std::chrono::seconds kDefaultPause{60};

}  // namespace brevimo
