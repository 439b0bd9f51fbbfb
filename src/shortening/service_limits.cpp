// Pacing and pauses of the services, shared by the runs of a process.
#include "shortening/service_limits.h"

#include <algorithm>

#include "text/bytes.h"

namespace brevimo {

ServiceLimiter& ServiceLimiter::Process() {
  static auto* limiter = new ServiceLimiter;  // never freed: runs may still ask while exiting
  return *limiter;
}

std::optional<ServiceLimiter::Clock::time_point> ServiceLimiter::TakeTurn(
    const std::string& key, std::chrono::milliseconds interval, Clock::time_point now) {
  if (interval <= std::chrono::milliseconds::zero()) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto [it, first] = lastTurn_.try_emplace(key, now);
  if (!first) {
    const Clock::time_point next = it->second + interval;
    if (now < next) return next;
    it->second = now;
  }
  return std::nullopt;
}

void ServiceLimiter::Pause(const std::string& key, std::chrono::seconds wait,
                           Clock::time_point now) {
  if (wait <= std::chrono::seconds::zero()) return;
  std::lock_guard lock(mutex_);
  Clock::time_point& until = pausedUntil_.try_emplace(key, now).first->second;
  until = std::max(until, now + wait);
}

std::optional<std::chrono::seconds> ServiceLimiter::Paused(const std::string& key,
                                                           Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  const auto it = pausedUntil_.find(key);
  if (it == pausedUntil_.end() || it->second <= now) return std::nullopt;
  return std::chrono::ceil<std::chrono::seconds>(it->second - now);
}

std::string ServiceKey(const ServiceEntry& entry) {
  return entry.name + '@' + AsciiLowered(entry.host);
}

}  // namespace brevimo
