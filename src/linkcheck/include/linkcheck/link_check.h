// The link check: a short link is asked once, without following its redirect, and where it leads
// is compared with the address that was shortened (linkcheck/same_address.h).
//
// Contract:
// - The link is asked with HEAD. When that settles nothing (an answer other than a redirect
//   with a Location, 404 or 410: a 405 or 501 say, or a 2xx that a GET might still answer with a
//   redirect), it is asked again with GET, its body read up to kCheckBodyBytes and dropped. A
//   check that failed before any answer came (timed out, connect refused) is not asked again.
// - Every request takes the caller's limits (time-outs, caps, turns per server) and proxy and
//   CAs, no cookies, and treats the link's own host as a redirect's: a link to an unspecified or
//   link-local address is refused unsent (net/http_request.h, kHttpGuardFirstHop).
// - Results, from the answer that settled it:
//   - kVerified: 301, 302, 303, 307 or 308 whose Location, resolved against the link, is the
//     address;
//   - kLeadsElsewhere: such a redirect to another address (`landsOn`, the whole of it);
//   - kDoesNotAnswer: 404 or 410;
//   - kPreviewPage: a 2xx answer, a page the user must click through;
//   - kNotChecked: the check itself failed; `reason` says why: the request's own message
//     ("timed out", "connect refused"), "rate limited" for 429, else "HTTP N" (5xx, 403, a
//     redirect without a Location, ...). An address with no normal form (IDNA refused its host)
//     cannot be compared: such a check is not made ("address cannot be compared").
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_request.h"

namespace brevimo {

inline constexpr std::size_t kCheckBodyBytes = 64 * 1024;

enum class CheckResult { kVerified, kLeadsElsewhere, kDoesNotAnswer, kPreviewPage, kNotChecked };

struct LinkCheck {
  CheckResult result = CheckResult::kNotChecked;
  long status = 0;      // the status of the answer that settled it; 0 when none came
  std::string landsOn;  // kLeadsElsewhere: where the link leads
  std::string reason;   // kNotChecked: why
};

// What every check request shares with the run's own requests.
struct CheckOptions {
  HttpLimits limits;
  std::string proxy;
  std::string extraCaPem;
};

// What one answer to the check says: settled (a result), or for a HEAD, ask again with GET.
// `addressNormal` is NormalForm of the address. Exposed for the tests.
struct CheckStep {
  bool settled = false;
  LinkCheck check;
};
CheckStep SettleCheck(const HttpResult& answer, bool head, std::string_view link,
                      std::string_view addressNormal);

// One link's check, started at once; Await waits for it through `waiter`, asking again with GET
// when the HEAD answer settled nothing. A waiter that gives up yields kNotChecked ("cancelled").
// Done tells without waiting whether the check is settled, and starts the GET as soon as a HEAD
// that settled nothing is in: a caller that waits for other things calls it whenever Asking (the
// request the check waits for) may have ended.
class PendingCheck {
 public:
  PendingCheck(std::string link, std::string_view address, CheckOptions options);
  LinkCheck Await(Waiter& waiter);
  bool Done();
  // Null once the check is settled.
  const std::shared_ptr<PendingExchange>& Asking() const { return asking_; }

 private:
  HttpRequestInput Request(std::string method) const;
  // Settles the check on the answer to the request asked, or asks again with GET.
  void TakeAnswer(const HttpResult& answer);

  std::string link_;
  std::string addressNormal_;
  CheckOptions options_;
  std::shared_ptr<PendingExchange> asking_;  // the HEAD, then the GET if one is needed
  bool askingHead_ = true;
  std::optional<LinkCheck> done_;
};

// A whole check, started and awaited.
LinkCheck CheckLink(std::string link, std::string_view address, const CheckOptions& options,
                    Waiter& waiter);

// A link followed hop by hop (brevimo-cli --expand): each hop asked as a check asks it (HEAD,
// then GET when HEAD settles nothing), never followed by the network layer, so that every hop is
// seen. Every hop after the first is refused where a redirect would be (an unspecified or
// link-local address, net/http_request.h). The chain ends at the first answer that is no
// redirect with a Location: that URL is `final`. It fails, `final` empty and `failure` saying
// why, when a request fails (its own message), after kMostHops redirects ("too many redirects"),
// when a hop comes back to an address seen before ("redirect loop"), or on a Location that cannot
// be read ("unreadable location").
inline constexpr std::size_t kMostHops = 10;

struct ExpansionHop {
  long status = 0;
  std::string from;      // the URL that answered
  std::string location;  // its Location, resolved against it
};

struct Expansion {
  std::vector<ExpansionHop> hops;
  std::string final;
  std::string failure;
};

Expansion ExpandLink(const std::string& link, const CheckOptions& options, Waiter& waiter);

// "verified", "leads elsewhere (HOST)", "link does not answer (HTTP 404)", "preview page", or
// the reason a check could not be made.
std::string CheckText(const LinkCheck& check);

}  // namespace brevimo
