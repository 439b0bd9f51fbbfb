// The shortening run: one press of the generate button.
//
// Clears the output box, then for each service in catalogue order reads the input box anew,
// builds and sends the request, extracts the short link (exactly one match or item counts) and
// appends outputPrefix + link + CR LF in one call. Nothing is carried between services or runs:
// pattern objects and item lists are created for each service of each run.
// - Encodings. The answer comes as it arrived (net/http_request.h). It is UTF-8 when its
//   Content-Type names utf-8, and for Service 9 (ServiceEntry::convertFromUtf8) always; such an
//   answer first has each ill-formed sequence replaced by "?", as the conversion to code page 936
//   does. Any other answer is taken as code page 936, byte for byte. A pattern or markers search
//   the answer in the encoding of the definition's texts (ServiceEntry::texts): a UTF-8 answer is
//   converted to code page 936, once, for a built-in service's; a user's (UTF-8) search a UTF-8
//   answer as it is. The link stays in the encoding it was found in, a JSON pointer's in UTF-8,
//   and so does the line (the prefix is converted to it when the definition's encoding differs):
//   ServiceReport::lineEncoding. A line in UTF-8 is always well formed. The window gets the line
//   through AppendLine and converts it, if at all, once (window_operations.h).
// - A line is only ever a link, so a failure never shows up as one: an empty answer gives no line;
//   a whole answer (Services 2 and 7) counts only with a 2xx status and when it arrived in full
//   (one cut short fails with the request's own failure: the link may be cut too), and is
//   trimmed of white space (space, tab, CR, LF). Every link, however found, must begin with
//   "http://" or "https://" in any letter case and be at most 8 KiB long, the output prefix
//   included in both, and may not be empty or hold a control byte (a CR LF inside would add lines);
//   else it is not a link.
// - Exactly one: a pattern's search and the marker collection stop at the second match or item,
//   so that an answer of millions of them costs no more than one of two. A pattern search cut
//   off as too costly before it found two proves nothing either way: "pattern too costly".
// - A JSON pointer's link is the string it points at in the answer (a JSON document, read as
//   UTF-8, in one pass that builds no document: json_value.h); any other value there is not a
//   link, no value or no valid JSON (as a whole, at most kMostJsonDepth levels deep) no match.
//   An object's member named twice: the last one counts.
// - A rate-limited answer (429, or the definition's own sign: rate_limit.h) fails as rate
//   limited, with the wait its Retry-After header names.
// - Limits (service_limits.h): a service that asks for fewer connections has its requests
//   counted against that number instead of HttpLimits::maxPerHost; one that asks for a least time
//   between its requests has each request wait its turn through the waiter before it is sent,
//   which the wait limit does not count. A rate-limited answer pauses its service (for the wait
//   it names, else the service's ratelimitPause or a minute); while paused,
//   the service is not asked and its report fails as rate limited with the time left
//   ("rate limited (retry after 42 s)").
// - Link checks (RunOptions::checkLinks): each link is checked (linkcheck/link_check.h) before
//   its line is appended, against the URI form of the address sent (input_encoding.h), with the
//   run's limits, proxy and CAs. A link that leads elsewhere or does not answer gives no line:
//   its report fails as kLeadsElsewhere (where it leads in the detail) or kLinkDoesNotAnswer
//   (ServiceOutcome::LinkLeftOut). Any other result keeps the line and is told in
//   ServiceReport::check. A service's link is checked while the next service is asked; lines
//   still go out in catalogue order, each once its check is done. In a parallel run, every
//   answer is evaluated, and its link's check started, as soon as it comes in, also while the
//   run waits for an earlier service's turn, answer or check; a check whose HEAD settles nothing
//   asks with GET as soon as that HEAD is in.
// - Every service's report says why it gave no line (ServiceReport::failure, failure.h). When the
//   request failed, its failure explains a missing link better than the shape of what arrived.
// - Secrets (catalogue.h): every text of a report that reaches the window or the observer (the
//   line, the request's message, a Retry-After, where a link leads) has the values of the
//   entry's secrets masked as their placeholders ("{secret:NAME}"), at the one point where
//   reports leave the run.
// - A service whose template holds {uri} is not asked when the address has no URI form (IDNA
//   refused its host, input_encoding.h): its report fails as kAddressRefused, refused by the
//   run, with the reason "address refused (host not valid IDNA)"; the other services are asked.
// - The answer is evaluated through the waiter's Work(), so a window stays live meanwhile.
// - After every wait the run stops at once, touching the window no more (no read, request or
//   append), when `stopRequested` says so (the window is gone) or when a newer run was started
//   on the same thread during the wait (a second click): the output box then holds exactly the
//   newer run's lines.
// - Parallel: every input is read and every request started at once, at most one request per
//   host at a time (services that share a host are asked one after the other); the lines are
//   still appended in catalogue order, each as soon as it and all lines before it are known.
// The observer hears about each service on the run's own thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "linkcheck/link_check.h"
#include "net/http_request.h"
#include "shortening/catalogue.h"
#include "shortening/failure.h"
#include "shortening/service_limits.h"
#include "shortening/window_operations.h"

namespace brevimo {

enum class ServiceOutcome {
  LineAppended,
  RequestFailed,
  NoMatch,
  SeveralMatches,
  NotALink,
  LinkLeftOut,  // the link's check found that it leads elsewhere or does not answer
};

struct ServiceReport {
  int service = 0;   // the position in the run, from 1
  std::string name;  // the service's name: "1".."12" for the built-in services
  ServiceOutcome outcome = ServiceOutcome::NoMatch;
  long status = 0;   // the final HTTP status, 0 when no answer arrived
  std::string line;  // the appended line (CR LF included) in lineEncoding; empty when none
  Encoding lineEncoding = Encoding::kCp936;
  FailureKind failure = FailureKind::kNone;  // why no line; kNone with a line
  FailureDetail detail;                      // the request's message, the wait a 429 named
  std::optional<LinkCheck> check;            // the check of the appended line's link, if made
};

// The report's line in `encoding`: converted when it is held in the other one, else copied.
inline std::string LineIn(const ServiceReport& report, Encoding encoding) {
  return Encoded(report.line, report.lineEncoding, encoding);
}

// A report's line without the CR LF that ends it.
inline std::string_view WithoutLineEnd(std::string_view line) {
  if (line.ends_with("\r\n")) line.remove_suffix(2);
  return line;
}

// Why the service gave no line, as the command line states it (failure.h); empty with a line.
inline std::string FailureText(const ServiceReport& report) {
  return FailureText(report.failure, report.detail);
}

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Before the service's request is sent (parallel: before the run waits for its answer).
  virtual void ServiceStarted(int service) {}
  virtual void ServiceFinished(const ServiceReport& report) {}
};

struct RunOptions {
  Waiter* waiter = nullptr;  // nullptr: a plain blocking wait
  HttpLimits limits;
  RunObserver* observer = nullptr;
  std::function<bool()> stopRequested;  // asked after every wait; true ends the run at once
  bool parallel = false;                // ask all services at once (one request per host at a time)
  std::string extraCaPem;  // CA certificates every request trusts besides the system's (PEM)
  std::string proxy;       // the proxy every request goes through; empty: the system's settings
  ServiceLimiter* limiter = nullptr;  // the services' pacing and pauses; nullptr: the process's
  bool checkLinks = false;            // check each link before its line goes out
};

// Returns the number of lines appended.
int RunShortening(const Catalogue& catalogue, WindowOperations& window,
                  const RunOptions& options = {});

class ParallelRun;

// A parallel run in two steps, so that one thread can keep the runs of several addresses in
// flight: the constructor clears the output box, reads the input box and starts the requests,
// as a parallel RunShortening does before its first wait; Finish() waits for the answers and
// appends the lines, returning their number. Runs started this way never overtake one another
// (a batch starts the next address's run before the one before it is finished); `window` and
// `options` must outlive the run. A run dropped unfinished abandons its exchanges.
class StartedRun {
 public:
  StartedRun(const Catalogue& catalogue, WindowOperations& window, const RunOptions& options);
  ~StartedRun();
  StartedRun(const StartedRun&) = delete;
  StartedRun& operator=(const StartedRun&) = delete;

  int Finish();

 private:
  std::unique_ptr<ParallelRun> run_;
};

// The web request for `entry` and the input box's text: the URL, for POST and PUT the method
// and the body, and the header lines BuildRequest makes (Accept, Content-Type, the
// definition's) as extra header lines; every other input left empty. Fails, with why, as
// BuildRequest does (catalogue.h).
std::expected<HttpRequestInput, std::string> RequestInput(const ServiceEntry& entry,
                                                          std::string_view inputBox);

// The report for one service's answer, without touching any window: extraction by the entry's
// kind with the exactly-one rule, in the encodings above, and the whole-answer checks. The result
// is taken over, so that an answer of tens of MiB is converted or mended where it lies.
ServiceReport EvaluateAnswer(const ServiceEntry& entry, HttpResult result);

}  // namespace brevimo
