// The steps every driver takes once an answer arrives, and the small helpers they share.
//
// - AnswerHead reads an answer's header block line by line (each line as received, with its
//   line end): a status line starts a new answer and forgets the previous one; folded lines join
//   the field before them; a blank line ends the block. `raw` keeps the block's bytes.
// - The caps on a header block, which both drivers apply alike: HeaderCapError names the one a
//   head passed (a single line first), as the exchange's failure.
// - DrawForBody draws from `share` what a body of `size` bytes needs (in steps of 1 MiB); false
//   when the process's answer budget refused it, and the driver then ends the exchange with
//   OverBudgetError and no text.
// - MakeText turns a body into HttpResult::text, handing the body's share on to the result: content
// decoding (the exact values "gzip" and
//   "deflate", with the decoded caps; a capped decode sets kOverSizeCap unless an error is set
//   already), then the cut at the first zero byte; HttpResult::utf8 tells whether Content-Type
//   names utf-8. Decoding lets go of its input before the cut.
// - Error and Failed make an HttpError or a failed HttpResult; an empty message becomes the
//   code's default message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_request.h"
#include "text/bytes.h"

namespace brevimo {

// A header block of more than this many bytes, or a single line of it (its line end included) of
// more than kMaxHeaderLineBytes, ends the exchange with kOverSizeCap. The line cap is below
// libcurl's own (100 KiB), which a longer line meets first; the driver reports that as this one.
inline constexpr std::size_t kMaxHeaderBlockBytes = std::size_t{256} << 10;
inline constexpr std::size_t kMaxHeaderLineBytes = std::size_t{64} << 10;

struct HeaderField {
  std::string name;
  std::string value;
};

class AnswerHead {
 public:
  void AddLine(std::string_view line);
  // Feeds every line of a whole header block (lines ending in LF or CR LF).
  void AddBlock(std::string_view block);

  // The first field of that name, or every one joined by ", " when `combine`; "" when absent.
  std::string Value(std::string_view name, bool combine) const;
  // The values of every Set-Cookie field, joined by CR LF.
  std::string Cookies() const;

  long status = 0;
  bool done = false;            // the current answer's header block is complete
  int answers = 0;              // complete header blocks of non-interim answers
  std::string raw;              // of the current answer
  std::size_t longestLine = 0;  // of the current answer, line end included
  std::vector<HeaderField> fields;
};

// The failure of a head over a cap: a line over kMaxHeaderLineBytes, else a block over
// kMaxHeaderBlockBytes; nothing when it is within both.
std::optional<HttpError> HeaderCapError(const AnswerHead& head);
// The failure of a single header line, or of the block, over its cap, as HeaderCapError words it.
HttpError HeaderLineCapError();
HttpError HeaderBlockCapError();

bool DrawForBody(AnswerShare& share, std::size_t size);
HttpError OverBudgetError();

void MakeText(std::string body, AnswerShare share, const AnswerHead& head, const HttpLimits& limits,
              HttpResult& result);

HttpError Error(HttpErrorCode code, std::string message = {});
HttpResult Failed(HttpErrorCode code, std::string message = {});

}  // namespace brevimo
