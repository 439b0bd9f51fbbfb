// Why a service gave no line: a kind, with the detail that goes with it.
//
// A service's failure reaches every front end as a FailureKind; front ends name kinds, they never
// look at texts. Each kind has one short English name (FailureName: the command line counts and
// shows it) and the window gives each its Chinese one (window/window_model.h). FailureText is the
// reason as the command line and its JSON state it: the kind's name, or the request's own message
// ("connection stalled") for a failed request, or "rate limited (retry after 30 s)" with the wait
// the service named, or "address refused (host not valid IDNA)" for an address the run itself
// refused to send.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_request.h"

namespace brevimo {

enum class FailureKind {
  kNone,  // a line was appended
  // The request failed (HttpErrorCode), or the answer was only partly read.
  kAddressRefused,
  kHostNotFound,
  kConnectRefused,
  kTimedOut,
  kTlsRefused,
  kTooManyRedirects,
  kRedirectRefused,
  kOverSizeCap,
  kReadFailed,
  kCancelled,
  kRequestFailed,  // no answer and nothing known of why
  // The answer gave no link.
  kRateLimited,       // 429, or the definition's own sign (rate_limit.h)
  kEmptyAnswer,       // an empty body
  kErrorStatus,       // a whole-answer service answered with a status outside 2xx
  kNoMatch,           // no match, item or JSON value
  kSeveralMatches,    // more than one: none of them is taken
  kNotALink,          // the one match is empty, holds a control byte or lacks a scheme
  kPatternTooCostly,  // the search was stopped part-way: neither one match nor none is known
  // The link was checked (linkcheck/link_check.h) and is not shown.
  kLeadsElsewhere,     // it redirects to another address than the one shortened
  kLinkDoesNotAnswer,  // it answers 404 or 410
};

// Every kind but kNone, in declaration order.
inline constexpr FailureKind kFailureKinds[] = {
    FailureKind::kAddressRefused,  FailureKind::kHostNotFound,      FailureKind::kConnectRefused,
    FailureKind::kTimedOut,        FailureKind::kTlsRefused,        FailureKind::kTooManyRedirects,
    FailureKind::kRedirectRefused, FailureKind::kOverSizeCap,       FailureKind::kReadFailed,
    FailureKind::kCancelled,       FailureKind::kRequestFailed,     FailureKind::kRateLimited,
    FailureKind::kEmptyAnswer,     FailureKind::kErrorStatus,       FailureKind::kNoMatch,
    FailureKind::kSeveralMatches,  FailureKind::kNotALink,          FailureKind::kPatternTooCostly,
    FailureKind::kLeadsElsewhere,  FailureKind::kLinkDoesNotAnswer,
};

// What goes with a kind beyond the answer's status (ServiceReport::status).
struct FailureDetail {
  std::string message;  // a failed request: its own message; an address refused by the run: why
  std::optional<std::string> retryAfter;  // rate limited: the Retry-After value, when sent
  bool refusedByRun = false;  // kAddressRefused before any request was made (shortening_run.h)
  std::string landsOn{};      // kLeadsElsewhere: where the link leads
  long linkStatus = 0;        // kLinkDoesNotAnswer: the link's status
};

// The kind of a request that failed with `code`; kNone for kNone.
FailureKind FailureOf(HttpErrorCode code);

// The short English name: "timed out", "rate limited", "no match", ...; empty for kNone.
std::string_view FailureName(FailureKind kind);

// The reason as the command line states it: a failed request's own message (its name when it
// has none), "rate limited" with "(retry after N s)" or "(retry after DATE)" when a wait was
// named, "address refused (WHY)" for an address the run refused, "leads elsewhere (HOST)",
// "link does not answer (HTTP 404)", else the kind's name; empty for kNone.
std::string FailureText(FailureKind kind, const FailureDetail& detail);

// Failure kinds counted, in the order each first appeared.
class FailureTally {
 public:
  struct Count {
    FailureKind kind;
    int count;
  };
  void Add(FailureKind kind);
  const std::vector<Count>& counts() const { return counts_; }

 private:
  std::vector<Count> counts_;
};

}  // namespace brevimo
