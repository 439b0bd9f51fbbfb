// The error of a result as text for a comparison: empty when the result holds a value, so that a
// table can say "" for a case that must succeed.
#pragma once

#include <expected>

namespace brevimo::test {

template <class T, class E>
E ErrorText(const std::expected<T, E>& result) {
  return result ? E{} : result.error();
}

}  // namespace brevimo::test
