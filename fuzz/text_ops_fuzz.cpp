// Differential target: FindText, MidText, TrimSpaces and ExtractBetweenMarkers against the plain
// reference implementations, on any bytes; FirstItemsBetweenMarkers against the reference's first
// items.
//
// Input: three control bytes (option flags, signed maxLength, start position), then up to five
// fields separated by zero bytes: text, left marker, right marker, prefix, suffix.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/text_reference.h"
#include "text/marker_extraction.h"
#include "text/text_ops.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const int maxLength = static_cast<int8_t>(data[1]) / 8;  // mostly 0, sometimes small or negative
  const int start = static_cast<int8_t>(data[2]);
  std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);

  std::string_view fields[5];
  for (auto& field : fields) {
    size_t zero = rest.find('\0');
    field = rest.substr(0, zero);
    rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
  }
  const auto& [text, left, right, prefix, suffix] = fields;
  const bool ignoreCase = flags & 1;

  Check(brevimo::FindText(text, left, start, ignoreCase) ==
        brevimo::reference::FindText(text, left, start, ignoreCase));
  Check(brevimo::FindText(text, right, start, !ignoreCase) ==
        brevimo::reference::FindText(text, right, start, !ignoreCase));
  Check(brevimo::MidText(text, start, static_cast<int8_t>(flags)) ==
        brevimo::reference::MidText(text, start, static_cast<int8_t>(flags)));
  Check(brevimo::TrimSpaces(text) == brevimo::reference::TrimSpaces(text));

  std::vector<std::string> got{"stale"};
  std::vector<std::string> want;
  const bool caseSensitive = flags & 2, includeLeft = flags & 4, includeRight = flags & 8;
  int gotCount = brevimo::ExtractBetweenMarkers(text, left, right, got, caseSensitive, maxLength,
                                                prefix, suffix, includeLeft, includeRight, start);
  int wantCount =
      brevimo::reference::ExtractBetweenMarkers(text, left, right, want, caseSensitive, maxLength,
                                                prefix, suffix, includeLeft, includeRight, start);
  Check(gotCount == wantCount);
  Check(got == want);

  // The first 0 to 3 items alone, as views: the collection's own first ones, with its defaults.
  const std::size_t most = (flags >> 4) & 3;
  std::vector<std::string> all;
  brevimo::reference::ExtractBetweenMarkers(text, left, right, all, caseSensitive, 0, {}, {}, false,
                                            false, 0);
  const std::vector<std::string_view> first = brevimo::FirstItemsBetweenMarkers(
      text, left, right, brevimo::Encoding::kCp936, most, caseSensitive);
  Check(first.size() == std::min(most, all.size()));
  for (std::size_t i = 0; i < first.size(); ++i) Check(first[i] == all[i]);
  return 0;
}
