// Settings text pointed at stand-ins: a `url = ORIGIN...` line whose ORIGIN is a stand-in's
// service's gets "http://127.0.0.1:PORT" in its place (public_standins.cpp, keyed_standins.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/bytes.h"

namespace brevimo::demo {

struct PointedOrigin {
  std::string origin;  // scheme and host, as a definition's url writes them
  int port;            // its stand-in's
};

// The value of `line` when it sets `key` (`key = VALUE`, spaces and tabs around either side),
// with where that value starts in `line`.
inline bool KeyValue(std::string_view line, std::string_view key, std::string_view& value,
                     std::size_t& valueAt) {
  const std::size_t keyStart = line.find_first_not_of(" \t");
  if (keyStart == std::string_view::npos || line.substr(keyStart, key.size()) != key) return false;
  const std::size_t equals = line.find_first_not_of(" \t", keyStart + key.size());
  if (equals == std::string_view::npos || line[equals] != '=') return false;
  const std::size_t start = line.find_first_not_of(" \t", equals + 1);
  if (start == std::string_view::npos) return false;
  value = line.substr(start);
  valueAt = start;
  return true;
}

// `line` with its origin pointed at a stand-in when it is a url line of one of `origins`
// (ASCII case ignored; the origin must end the value or come before '/', '?' or '#').
inline std::string PointUrlLine(std::string_view line, const std::vector<PointedOrigin>& origins) {
  std::string_view value;
  std::size_t valueAt = 0;
  if (!KeyValue(line, "url", value, valueAt)) return std::string(line);
  for (const PointedOrigin& pointed : origins) {
    const std::string_view origin = pointed.origin;
    if (value.size() < origin.size() || !StartsWithIgnoringCase(value, origin)) continue;
    if (value.size() > origin.size() &&
        std::string_view("/?#").find(value[origin.size()]) == std::string_view::npos) {
      continue;
    }
    return std::string(line.substr(0, valueAt)) +
           "http://127.0.0.1:" + std::to_string(pointed.port) +
           std::string(value.substr(origin.size()));
  }
  return std::string(line);
}

}  // namespace brevimo::demo
