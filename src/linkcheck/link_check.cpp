// The link check: HEAD, then GET when HEAD settled nothing.
#include "linkcheck/link_check.h"

#include <algorithm>
#include <set>

#include "linkcheck/same_address.h"
#include "net/location.h"
#include "text/bytes.h"

namespace brevimo {
namespace {

// Finds out where short links lead by sending requests that do not follow redirects and reading
// the Location of each answer. PendingCheck handles one link: its constructor sends the HEAD,
// Await or Done hands the answer to TakeAnswer, and SettleCheck either gives the result or has a
// GET sent. ExpandLink runs its own loop over the hops and shares the request building and header
// reading, but uses HeadSettles because it has no address to compare with.
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `result` keeps its default, kNotChecked.
LinkCheck NotChecked(long status, std::string reason) {
  LinkCheck check;
  check.status = status;
  check.reason = std::move(reason);
  return check;
}

// The Location header's value of an answer's header block: the last one, trimmed.
std::string LocationOf(std::string_view rawHeaders) {
  // Stays empty both for a missing header and for a blank one; callers treat the two alike.
  std::string location;
  while (!rawHeaders.empty()) {
    const std::size_t end = rawHeaders.find('\n');
    std::string_view line = rawHeaders.substr(0, end);
    // A last line without "\n" leaves nothing over, which ends the loop.
    rawHeaders = end == std::string_view::npos ? std::string_view() : rawHeaders.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (EqualsIgnoringCase(TrimAsciiWhiteSpace(line.substr(0, colon)), "Location"))
      location = std::string(TrimAsciiWhiteSpace(line.substr(colon + 1)));
  }
  return location;
}

// The request a check or an expansion sends to `url`.
HttpRequestInput CheckRequest(std::string url, std::string method, bool guard,
                              const CheckOptions& options) {
  HttpRequestInput input;
  input.url = std::move(url);
  input.method = std::move(method);
  input.proxy = options.proxy;
  input.extraCaPem = options.extraCaPem;
  input.flags = kHttpNoRedirect | kHttpNoCookies | (guard ? kHttpGuardFirstHop : kHttpNoFlags);
  return input;
}

// Whether a HEAD answer settles where its URL leads, without asking again with GET.
bool HeadSettles(const HttpResult& answer) {
  // These cases must stay the same as those SettleCheck settles for a HEAD, or checks and
  // expansions would differ on when to send a GET.
  const long status = answer.status;
  if (status == 0 || status == 404 || status == 410) return true;
  return IsRedirect(status) && !LocationOf(answer.rawHeaders).empty();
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
  // A redirect without a Location leaves this chain unsettled: after a HEAD it leads to a GET,
  // after a GET it ends as, say, "HTTP 302".
  if (IsRedirect(status)) {
    const std::string location = LocationOf(answer.rawHeaders);
    if (!location.empty()) {
      const std::optional<std::string> landsOn = ResolvedLocation(link, location);
      if (!landsOn) return {true, NotChecked(status, "unreadable location")};
      const std::optional<std::string> normal = NormalForm(*landsOn);
      // A target with no normal form, such as another scheme, counts as elsewhere. `landsOn` keeps
      // the resolved spelling, not the normal form.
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
  // Reached only for a GET: a 200 to HEAD is asked again, and a 200 to that GET is a preview page.
  if (status >= 200 && status <= 299) {
    check.result = CheckResult::kPreviewPage;
    return {true, check};
  }
  if (status == 429) return {true, NotChecked(status, "rate limited")};
  return {true, NotChecked(status, "HTTP " + std::to_string(status))};
}

PendingCheck::PendingCheck(std::string link, std::string_view address, CheckOptions options)
    : link_(std::move(link)), options_(std::move(options)) {
  // Done before any request: without a normal form `done_` is set and `asking_` stays null, so
  // Await and Done return at once.
  const std::optional<std::string> normal = NormalForm(address);
  if (!normal) {
    done_ = NotChecked(0, "address cannot be compared");
    return;
  }
  addressNormal_ = *normal;
  // The smaller cap wins: 1 MiB becomes 64 KiB, while 16 KiB stays.
  options_.limits.maxBodyBytes = std::min(options_.limits.maxBodyBytes, kCheckBodyBytes);
  asking_ = StartHttpRequest(Request("HEAD"), options_.limits);
}

HttpRequestInput PendingCheck::Request(std::string method) const {
  return CheckRequest(link_, std::move(method), true, options_);
}

void PendingCheck::TakeAnswer(const HttpResult& answer) {
  // With `head` false SettleCheck always settles, so a check sends two requests at most.
  const CheckStep step = SettleCheck(answer, askingHead_, link_, addressNormal_);
  if (step.settled) {
    done_ = step.check;
    asking_.reset();
    return;
  }
  askingHead_ = false;
  asking_ = StartHttpRequest(Request("GET"), options_.limits);
}

LinkCheck PendingCheck::Await(Waiter& waiter) {
  while (!done_) TakeAnswer(AwaitHttpRequest(asking_, waiter));
  return *done_;
}

bool PendingCheck::Done() {
  // `done_` is tested first because `asking_` is null once settled. One call takes in at most one
  // answer: after an unsettled HEAD it starts the GET and returns false.
  if (!done_ && HttpRequestDone(asking_)) {
    BlockingWaiter ended;  // the answer is in: awaiting it does not wait
    TakeAnswer(AwaitHttpRequest(asking_, ended));
  }
  return done_.has_value();
}

LinkCheck CheckLink(std::string link, std::string_view address, const CheckOptions& options,
                    Waiter& waiter) {
  return PendingCheck(std::move(link), address, options).Await(waiter);
}

Expansion ExpandLink(const std::string& link, const CheckOptions& options, Waiter& waiter) {
  Expansion expansion;
  HttpLimits limits = options.limits;
  limits.maxBodyBytes = std::min(limits.maxBodyBytes, kCheckBodyBytes);
  // An address with no normal form is remembered as spelled, so an exact repeat is still caught.
  std::set<std::string> seen = {NormalForm(link).value_or(link)};
  std::string url = link;
  for (;;) {
    // False for the first URL only, which has no hop before it.
    const bool guard = !expansion.hops.empty();
    HttpResult answer = HttpRequest(CheckRequest(url, "HEAD", guard, options), waiter, limits);
    if (!HeadSettles(answer))
      answer = HttpRequest(CheckRequest(url, "GET", guard, options), waiter, limits);
    if (answer.status == 0) {
      expansion.failure =
          answer.error.message.empty() ? DefaultMessage(answer.error.code) : answer.error.message;
      return expansion;
    }
    const std::string location = LocationOf(answer.rawHeaders);
    // Any other answer ends the chain, a 404 as much as a 200, so `final` does not mean that the
    // page exists.
    if (!IsRedirect(answer.status) || location.empty()) {
      expansion.final = url;
      return expansion;
    }
    std::optional<std::string> next = ResolvedLocation(url, location);
    if (!next) {
      expansion.failure = "unreadable location";
      return expansion;
    }
    // Recorded before the two tests below, so a failed expansion still shows the redirect that
    // broke the rule. Ten redirects pass; the eleventh fails with eleven hops listed.
    expansion.hops.push_back({answer.status, url, *next});
    if (expansion.hops.size() > kMostHops) {
      expansion.failure = "too many redirects";
      return expansion;
    }
    // insert reports false for an address already there: A to B to A stops at the second redirect,
    // before A is asked again.
    if (!seen.insert(NormalForm(*next).value_or(*next)).second) {
      expansion.failure = "redirect loop";
      return expansion;
    }
    // Moved from last, as the hop and `seen` both needed the text.
    url = std::move(*next);
  }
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
