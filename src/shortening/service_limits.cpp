// Pacing and pauses of the services, shared by the runs of a process.
#include "shortening/service_limits.h"

#include <algorithm>

#include "text/bytes.h"

namespace brevimo {

ServiceLimiter& ServiceLimiter::Process() {
  static auto* limiter = new ServiceLimiter;  // never freed: runs may still ask while exiting
  return *limiter;
}

ServiceLimiter::Clock::time_point ServiceLimiter::Reserve(const std::string& key,
                                                          std::chrono::milliseconds interval,
                                                          Clock::time_point now) {
  if (interval <= std::chrono::milliseconds::zero()) return now;
  std::lock_guard lock(mutex_);
  auto [it, fresh] = nextStart_.try_emplace(key, now);
  const Clock::time_point start = std::max(it->second, now);
  it->second = start + interval;
  return start;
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
