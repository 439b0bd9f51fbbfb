// The shortening run: one press of the generate button.
//
// Clears the output box, then for each service in catalogue order reads the input box anew,
// builds and sends the request, extracts the short link (exactly one match or item counts) and
// appends outputPrefix + link + CR LF. Nothing is carried between services or runs.
// The run stops at once, touching the window no more, when `stopRequested` says so after a wait
// (a newer run started, or the window is gone).
#pragma once

#include <functional>
#include <string>

#include "net/http_request.h"
#include "shortening/catalogue.h"
#include "shortening/window_operations.h"

namespace brevimo {

enum class ServiceOutcome { LineAppended, RequestFailed, NoMatch, SeveralMatches };

struct ServiceReport {
  int service = 0;
  ServiceOutcome outcome = ServiceOutcome::NoMatch;
  long status = 0;   // the final HTTP status, 0 when no answer arrived
  std::string line;  // the appended line (code page 936, CR LF included); empty when none
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void ServiceStarted(int service) {}
  virtual void ServiceFinished(const ServiceReport& report) {}
};

struct RunOptions {
  Waiter* waiter = nullptr;  // nullptr: a plain blocking wait
  HttpLimits limits;
  RunObserver* observer = nullptr;
  std::function<bool()> stopRequested;  // asked after every wait; true ends the run at once
  bool parallel = false;  // ask all services at once (one request per host at a time)
};

// Returns the number of lines appended.
int RunShortening(const Catalogue& catalogue, WindowOperations& window,
                  const RunOptions& options = {});

}  // namespace brevimo
