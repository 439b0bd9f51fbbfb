// The store of the demo services: the long addresses under the short codes the services hand
// out, one store shared by all of them, so that a code made by one resolves on every other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace brevimo::demo {

// The long addresses under their short codes, oldest dropped past the count or byte bound.
// Codes are the counter's values spread over six base-62 digits by a multiplication that is
// one-to-one modulo 62^6, so they never repeat. Safe to use from several threads.
class CodeStore {
 public:
  void SetBounds(std::size_t maxCodes, std::size_t maxBytes);
  // Stores `address` under a fresh code and gives the code.
  std::string Add(std::string address);
  std::optional<std::string> Find(const std::string& code) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t counter_ = 0;
  std::size_t maxCodes_ = 0;
  std::size_t maxBytes_ = 0;
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, std::string> addresses_;
  std::deque<std::string> order_;  // oldest first
};

}  // namespace brevimo::demo
