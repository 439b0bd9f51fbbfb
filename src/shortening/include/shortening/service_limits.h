// Keeping within each service's limits, across every run of the process.
//
// A service's definition may ask for a least time between two of its requests (minInterval) and
// for fewer connections at once than the process's default (maxConnections, which the run hands
// to the web request as HttpLimits::maxPerHost). A service that answered "rate limited" is paused
// for the wait its Retry-After named (rate_limit.h: at most an hour) or, without one, for the
// definition's ratelimitPause or kDefaultPause: until then no run asks it, and its report says how
// long is left.
//
// ServiceLimiter keeps the times; it is shared by every run of a process (Process()), or handed
// to runs by a test through RunOptions::limiter. Services are told apart by ServiceKey: the name
// and the host, so that the same name reloaded with another host is another service. Safe to use
// from several threads at once.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "shortening/catalogue.h"

namespace brevimo {

class ServiceLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // The process's own.
  static ServiceLimiter& Process();

  // The service's turn to send a request at `now`: taken (nothing is returned) when `interval`
  // has passed since the last turn taken, else the time from which to ask again. Turns are
  // taken when a request is about to go out, not booked ahead, so a request that is late in
  // asking (its thread was busy) moves the next one back: the requests' real starts are spaced.
  std::optional<Clock::time_point> TakeTurn(const std::string& key,
                                            std::chrono::milliseconds interval,
                                            Clock::time_point now);

  // Pauses the service until `now + wait` (an earlier end never shortens a pause).
  void Pause(const std::string& key, std::chrono::seconds wait, Clock::time_point now);

  // The time left of the service's pause, in whole seconds rounded up; none when it is not paused.
  std::optional<std::chrono::seconds> Paused(const std::string& key, Clock::time_point now) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Clock::time_point, std::less<>> lastTurn_;
  std::map<std::string, Clock::time_point, std::less<>> pausedUntil_;
};

// What tells one service from another in a ServiceLimiter.
std::string ServiceKey(const ServiceEntry& entry);

}  // namespace brevimo
