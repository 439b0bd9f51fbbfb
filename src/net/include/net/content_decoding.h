// Content decoding of an HTTP answer body: the "gzip" and "deflate" content codings on zlib.
//
// Contract:
// - Only the exact values "gzip" and "deflate" (whole value, small letters) decode; every other
//   value ("Gzip", "gzip, identity", "br", empty) leaves the body untouched.
// - A body that begins with the gzip magic 1F 8B is read as gzip under either value: each member
//   is inflated with a 32 KiB window and its CRC-32 checked, further members follow, and bytes
//   after the last member that do not begin with the magic are appended unchanged.
// - "gzip" without the magic: unchanged. "deflate" without the magic: a zlib stream (RFC 1950);
//   when the body does not open with a valid zlib header it is inflated as raw DEFLATE, since
//   many servers label raw DEFLATE "deflate".
// - Decoding stops at the first error (bad header, corrupt data, CRC mismatch, truncation) and
//   keeps what it produced up to then. It also stops at the caps of DecodeLimits; output is
//   never longer than maxOutputBytes, and `capped` tells that a cap, not the data, ended it.
// - With DecodeLimits::share, the output buffer draws its bytes from that share of the process's
//   answer budget (net/answer_budget.h) before it grows, the old buffer and the new one both while
//   the one is copied into the other; when the budget lacks them, decoding stops, `overBudget` is
//   set and the body is empty.
//   Never throws past std::bad_alloc, never fails otherwise.
// - A pure function of its arguments, safe to call from any thread and to fuzz.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/answer_budget.h"

namespace brevimo {

struct DecodeLimits {
  std::size_t maxOutputBytes = std::size_t{64} << 20;
  int maxGzipMembers = 64;
  AnswerShare* share = nullptr;  // where the output buffer draws its bytes; none: not counted
};

struct DecodeOutcome {
  std::string body;         // the decoded body, or the input when nothing was decoded
  bool decoded = false;     // a decoder ran (the coding and the body's shape asked for one)
  bool complete = false;    // the decoder reached a clean end with no error and no cap
  bool capped = false;      // the output cap or the member cap stopped the decoder
  bool overBudget = false;  // the process's answer budget stopped it; the body is then empty
};

// Decodes `body` as `contentEncoding` asks; see the contract above.
DecodeOutcome DecodeContentDetailed(std::string_view contentEncoding, std::string_view body,
                                    const DecodeLimits& limits = {});

// The decoded body alone.
std::string DecodeContent(std::string_view contentEncoding, std::string_view body,
                          const DecodeLimits& limits = {});

}  // namespace brevimo
