// Text helpers of brevimo-cli: reading addresses line by line, and cutting text for a one-line
// message. Checking and escaping UTF-8 is text/utf8.h's. Portable: standard C++ only.
//
// - AddressReader reads one line at a time in constant memory: a line longer than its limit is
//   read through to its end and refused, never held whole. A UTF-8 byte-order mark at the very
//   start of the input and a CR before the LF are dropped. A failing read is an error, not the
//   end of the input.
// - Label: utf8::EscapeControls for one-line messages, cut after `maxBytes` on a character
//   boundary.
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

std::string Label(std::string_view utf8, std::size_t maxBytes = 200);

}  // namespace brevimo
