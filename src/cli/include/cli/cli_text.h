// Text helpers of brevimo-cli: reading addresses line by line, checking UTF-8, and showing text
// safely on a terminal or in a message. Portable: standard C++ only.
//
// - AddressReader reads one line at a time in constant memory: a line longer than its limit is
//   read through to its end and refused, never held whole. A UTF-8 byte-order mark at the very
//   start of the input and a CR before the LF are dropped. A failing read is an error, not the
//   end of the input.
// - IsValidUtf8: well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
// - EscapeControls: C0 control bytes and DEL become \xHH, C1 controls (U+0080 to U+009F) \u00HH;
//   everything else stays as it is.
// - Label: EscapeControls for one-line messages, cut after `maxBytes` on a character boundary.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace brevimo {

class AddressReader {
 public:
  enum class Status {
    kLine,     // `line` holds the next line, without its line end
    kTooLong,  // the line passed the limit; it was skipped to its end
    kEnd,      // no more input
    kError,    // reading failed; errorNumber() says why (errno, 0 when unknown)
  };

  AddressReader(std::istream& in, std::size_t maxLineBytes) : in_(in), max_(maxLineBytes) {}

  Status Next(std::string& line);
  long lineNumber() const { return lineNumber_; }  // of the line last returned
  int errorNumber() const { return errorNumber_; }

 private:
  std::istream& in_;
  std::size_t max_;
  long lineNumber_ = 0;
  int errorNumber_ = 0;
};

bool IsValidUtf8(std::string_view text);
std::string EscapeControls(std::string_view utf8);
std::string Label(std::string_view utf8, std::size_t maxBytes = 200);

}  // namespace brevimo
