// The store of short codes: making codes, and dropping the oldest past the bounds.
#include "store.h"

#include <utility>

namespace brevimo::demo {
namespace {

constexpr std::uint64_t kCodeSpace = 56'800'235'584ULL;  // 62^6

std::string Base62(std::uint64_t value) {
  static constexpr char kDigits[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string code(6, '0');
  for (int i = 5; i >= 0; --i) {
    code[i] = kDigits[value % 62];
    value /= 62;
  }
  return code;
}

}  // namespace

void CodeStore::SetBounds(std::size_t maxCodes, std::size_t maxBytes) {
  std::lock_guard lock(mutex_);
  maxCodes_ = maxCodes;
  maxBytes_ = maxBytes;
}

std::string CodeStore::Add(std::string address) {
  std::lock_guard lock(mutex_);
  const std::uint64_t spread = (++counter_ * 2654435761ULL) % kCodeSpace;
  std::string code = Base62(spread);
  bytes_ += address.size();
  addresses_[code] = std::move(address);
  order_.push_back(code);
  // The newest stays even when it alone passes the byte bound.
  while (order_.size() > 1 && (order_.size() > maxCodes_ || bytes_ > maxBytes_)) {
    const auto oldest = addresses_.find(order_.front());
    bytes_ -= oldest->second.size();
    addresses_.erase(oldest);
    order_.pop_front();
  }
  return code;
}

std::optional<std::string> CodeStore::Find(const std::string& code) const {
  std::lock_guard lock(mutex_);
  const auto it = addresses_.find(code);
  if (it == addresses_.end()) return std::nullopt;
  return it->second;
}

}  // namespace brevimo::demo
