// The link check: HEAD, then GET when HEAD settled nothing.
#include "linkcheck/link_check.h"

#include "linkcheck/same_address.h"
#include "text/bytes.h"

namespace brevimo {
namespace {

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

LinkCheck NotChecked(long status, std::string reason) {
  LinkCheck check;
  check.status = status;
  check.reason = std::move(reason);
  return check;
}

// The Location header's value of an answer's header block: the last one, trimmed.
std::string LocationOf(std::string_view rawHeaders) {
  std::string location;
  while (!rawHeaders.empty()) {
    const std::size_t end = rawHeaders.find('\n');
    std::string_view line = rawHeaders.substr(0, end);
    rawHeaders = end == std::string_view::npos ? std::string_view() : rawHeaders.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (EqualsIgnoringCase(TrimAsciiWhiteSpace(line.substr(0, colon)), "Location"))
      location = std::string(TrimAsciiWhiteSpace(line.substr(colon + 1)));
  }
  return location;
}

}  // namespace

CheckStep SettleCheck(const HttpResult& answer, bool head, std::string_view link,
                      std::string_view addressNormal) {
  const long status = answer.status;
  // No answer at all: asking again would fail the same way.
  if (status == 0) {
    const char* fallback = DefaultMessage(answer.error ? answer.error.code : HttpErrorCode::kNone);
    return {true, NotChecked(0, answer.error.message.empty() ? fallback : answer.error.message)};
  }
  LinkCheck check;
  check.status = status;
  if (IsRedirect(status)) {
    const std::string location = LocationOf(answer.rawHeaders);
    if (!location.empty()) {
      const std::optional<std::string> landsOn = ResolvedLocation(link, location);
      if (!landsOn) return {true, NotChecked(status, "unreadable location")};
      const std::optional<std::string> normal = NormalForm(*landsOn);
      check.result = normal && *normal == addressNormal ? CheckResult::kVerified
                                                        : CheckResult::kLeadsElsewhere;
      if (check.result == CheckResult::kLeadsElsewhere) check.landsOn = *landsOn;
      return {true, check};
    }
  } else if (status == 404 || status == 410) {
    check.result = CheckResult::kDoesNotAnswer;
    return {true, check};
  }
  // A HEAD that said nothing final is asked again as GET, which some links answer differently.
  if (head) return {false, {}};
  if (status >= 200 && status <= 299) {
    check.result = CheckResult::kPreviewPage;
    return {true, check};
  }
  if (status == 429) return {true, NotChecked(status, "rate limited")};
  return {true, NotChecked(status, "HTTP " + std::to_string(status))};
}

PendingCheck::PendingCheck(std::string link, std::string_view address, CheckOptions options)
    : link_(std::move(link)), options_(std::move(options)) {
  const std::optional<std::string> normal = NormalForm(address);
  if (!normal) {
    done_ = NotChecked(0, "address cannot be compared");
    return;
  }
  addressNormal_ = *normal;
  options_.limits.maxBodyBytes = std::min(options_.limits.maxBodyBytes, kCheckBodyBytes);
  head_ = StartHttpRequest(Request("HEAD"), options_.limits);
}

HttpRequestInput PendingCheck::Request(std::string method) const {
  HttpRequestInput input;
  input.url = link_;
  input.method = std::move(method);
  input.proxy = options_.proxy;
  input.extraCaPem = options_.extraCaPem;
  input.flags = kHttpNoRedirect | kHttpNoCookies | kHttpGuardFirstHop;
  return input;
}

LinkCheck PendingCheck::Await(Waiter& waiter) {
  if (done_) return *done_;
  const HttpResult head = AwaitHttpRequest(head_, waiter);
  head_.reset();
  CheckStep step = SettleCheck(head, true, link_, addressNormal_);
  if (!step.settled) {
    const HttpResult get = HttpRequest(Request("GET"), waiter, options_.limits);
    step = SettleCheck(get, false, link_, addressNormal_);
  }
  done_ = step.check;
  return step.check;
}

LinkCheck CheckLink(std::string link, std::string_view address, const CheckOptions& options,
                    Waiter& waiter) {
  return PendingCheck(std::move(link), address, options).Await(waiter);
}

std::string CheckText(const LinkCheck& check) {
  switch (check.result) {
    case CheckResult::kVerified:
      return "verified";
    case CheckResult::kLeadsElsewhere:
      return "leads elsewhere (" + HostOf(check.landsOn) + ")";
    case CheckResult::kDoesNotAnswer:
      return "link does not answer (HTTP " + std::to_string(check.status) + ")";
    case CheckResult::kPreviewPage:
      return "preview page";
    case CheckResult::kNotChecked:
      return check.reason;
  }
  return {};
}

}  // namespace brevimo
