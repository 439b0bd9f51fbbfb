// The names of the failure kinds and the reason texts made from them.
#include "shortening/failure.h"

#include <algorithm>

namespace brevimo {
namespace {

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsRequestFailure(FailureKind kind) {
  return kind >= FailureKind::kAddressRefused && kind <= FailureKind::kRequestFailed;
}

}  // namespace

FailureKind FailureOf(HttpErrorCode code) {
  switch (code) {
    case HttpErrorCode::kNone:
      return FailureKind::kNone;
    case HttpErrorCode::kAddressRefused:
      return FailureKind::kAddressRefused;
    case HttpErrorCode::kHostNotFound:
      return FailureKind::kHostNotFound;
    case HttpErrorCode::kConnectRefused:
      return FailureKind::kConnectRefused;
    case HttpErrorCode::kTimedOut:
      return FailureKind::kTimedOut;
    case HttpErrorCode::kTlsRefused:
      return FailureKind::kTlsRefused;
    case HttpErrorCode::kTooManyRedirects:
      return FailureKind::kTooManyRedirects;
    case HttpErrorCode::kRedirectRefused:
      return FailureKind::kRedirectRefused;
    case HttpErrorCode::kOverSizeCap:
      return FailureKind::kOverSizeCap;
    case HttpErrorCode::kReadFailed:
      return FailureKind::kReadFailed;
    case HttpErrorCode::kCancelled:
      return FailureKind::kCancelled;
  }
  return FailureKind::kRequestFailed;
}

std::string_view FailureName(FailureKind kind) {
  switch (kind) {
    case FailureKind::kNone:
      return "";
    case FailureKind::kAddressRefused:
      return DefaultMessage(HttpErrorCode::kAddressRefused);
    case FailureKind::kHostNotFound:
      return DefaultMessage(HttpErrorCode::kHostNotFound);
    case FailureKind::kConnectRefused:
      return DefaultMessage(HttpErrorCode::kConnectRefused);
    case FailureKind::kTimedOut:
      return DefaultMessage(HttpErrorCode::kTimedOut);
    case FailureKind::kTlsRefused:
      return DefaultMessage(HttpErrorCode::kTlsRefused);
    case FailureKind::kTooManyRedirects:
      return DefaultMessage(HttpErrorCode::kTooManyRedirects);
    case FailureKind::kRedirectRefused:
      return DefaultMessage(HttpErrorCode::kRedirectRefused);
    case FailureKind::kOverSizeCap:
      return DefaultMessage(HttpErrorCode::kOverSizeCap);
    case FailureKind::kReadFailed:
      return DefaultMessage(HttpErrorCode::kReadFailed);
    case FailureKind::kCancelled:
      return DefaultMessage(HttpErrorCode::kCancelled);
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
  }
  return "";
}

std::string FailureText(FailureKind kind, const FailureDetail& detail) {
  if (IsRequestFailure(kind) && !detail.message.empty()) return detail.message;
  std::string text(FailureName(kind));
  if (kind == FailureKind::kRateLimited && detail.retryAfter) {
    const std::string& wait = *detail.retryAfter;
    text += " (retry after " + wait + (IsDigits(wait) ? " s)" : ")");
  }
  return text;
}

}  // namespace brevimo
