// The names of the failure kinds and the reason texts made from them.
#include "shortening/failure.h"

#include <algorithm>
#include <utility>

#include "linkcheck/same_address.h"
#include "text/bytes.h"

namespace brevimo {
namespace {

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

// The kinds of the request's failures, by their codes.
constexpr std::pair<HttpErrorCode, FailureKind> kRequestFailures[] = {
    {HttpErrorCode::kAddressRefused, FailureKind::kAddressRefused},
    {HttpErrorCode::kHostNotFound, FailureKind::kHostNotFound},
    {HttpErrorCode::kConnectRefused, FailureKind::kConnectRefused},
    {HttpErrorCode::kTimedOut, FailureKind::kTimedOut},
    {HttpErrorCode::kTlsRefused, FailureKind::kTlsRefused},
    {HttpErrorCode::kTooManyRedirects, FailureKind::kTooManyRedirects},
    {HttpErrorCode::kRedirectRefused, FailureKind::kRedirectRefused},
    {HttpErrorCode::kOverSizeCap, FailureKind::kOverSizeCap},
    {HttpErrorCode::kReadFailed, FailureKind::kReadFailed},
    {HttpErrorCode::kCancelled, FailureKind::kCancelled},
};

bool IsRequestFailure(FailureKind kind) {
  return kind >= FailureKind::kAddressRefused && kind <= FailureKind::kRequestFailed;
}

}  // namespace

FailureKind FailureOf(HttpErrorCode code) {
  if (code == HttpErrorCode::kNone) return FailureKind::kNone;
  for (const auto& [known, kind] : kRequestFailures) {
    if (known == code) return kind;
  }
  return FailureKind::kRequestFailed;
}

std::string_view FailureName(FailureKind kind) {
  for (const auto& [code, known] : kRequestFailures) {
    if (known == kind) return DefaultMessage(code);
  }
  switch (kind) {
    case FailureKind::kNone:
      return "";
    case FailureKind::kRequestFailed:
      return "request failed";
    case FailureKind::kRateLimited:
      return "rate limited";
    case FailureKind::kEmptyAnswer:
      return "empty answer";
    case FailureKind::kErrorStatus:
      return "error status";
    case FailureKind::kNoMatch:
      return "no match";
    case FailureKind::kSeveralMatches:
      return "several matches";
    case FailureKind::kNotALink:
      return "not a link";
    case FailureKind::kPatternTooCostly:
      return "pattern too costly";
    case FailureKind::kLeadsElsewhere:
      return "leads elsewhere";
    case FailureKind::kLinkDoesNotAnswer:
      return "link does not answer";
    case FailureKind::kAddressRefused:
    case FailureKind::kHostNotFound:
    case FailureKind::kConnectRefused:
    case FailureKind::kTimedOut:
    case FailureKind::kTlsRefused:
    case FailureKind::kTooManyRedirects:
    case FailureKind::kRedirectRefused:
    case FailureKind::kOverSizeCap:
    case FailureKind::kReadFailed:
    case FailureKind::kCancelled:
      break;  // named by their error codes above
  }
  return "";
}

std::string FailureText(FailureKind kind, const FailureDetail& detail) {
  if (kind == FailureKind::kAddressRefused && detail.refusedByRun && !detail.message.empty())
    return std::string(FailureName(kind)) + " (" + detail.message + ")";
  if (IsRequestFailure(kind) && !detail.message.empty()) return detail.message;
  std::string text(FailureName(kind));
  if (kind == FailureKind::kLeadsElsewhere && !detail.landsOn.empty())
    return text + " (" + HostOf(detail.landsOn) + ")";
  if (kind == FailureKind::kLinkDoesNotAnswer && detail.linkStatus != 0)
    return text + " (HTTP " + std::to_string(detail.linkStatus) + ")";
  if (kind == FailureKind::kRateLimited && detail.retryAfter) {
    const std::string& wait = *detail.retryAfter;
    text += " (retry after " + wait + (IsDigits(wait) ? " s)" : ")");
  }
  return text;
}

void FailureTally::Add(FailureKind kind) {
  const auto found = std::find_if(counts_.begin(), counts_.end(),
                                  [kind](const Count& count) { return count.kind == kind; });
  if (found == counts_.end()) {
    counts_.push_back({kind, 1});
  } else {
    ++found->count;
  }
}

}  // namespace brevimo
