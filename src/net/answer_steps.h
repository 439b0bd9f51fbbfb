// The steps every driver takes once an answer arrives, and the small helpers they share.
//
// - AnswerHead reads an answer's header block line by line (each line as received, with its
//   line end): a status line starts a new answer and forgets the previous one; folded lines join
//   the field before them; a blank line ends the block. `raw` keeps the block's bytes.
// - MakeText turns a body into HttpResult::text: content decoding (the exact values "gzip" and
//   "deflate", with the decoded caps; a capped decode sets kOverSizeCap unless an error is set
//   already), then the cut at the first zero byte; HttpResult::utf8 tells whether Content-Type
//   names utf-8. Decoding lets go of its input before the cut.
// - Error and Failed make an HttpError or a failed HttpResult; an empty message becomes the
//   code's default message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/http_request.h"
#include "text/bytes.h"

namespace brevimo {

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
  bool done = false;  // the current answer's header block is complete
  int answers = 0;    // complete header blocks of non-interim answers
  std::string raw;    // of the current answer
  std::vector<HeaderField> fields;
};

void MakeText(std::string body, const AnswerHead& head, const HttpLimits& limits,
              HttpResult& result);

HttpError Error(HttpErrorCode code, std::string message = {});
HttpResult Failed(HttpErrorCode code, std::string message = {});

}  // namespace brevimo
