// How the input box's text goes into a request: trimmed, taken as UTF-8 and form-encoded.
//
// The input box holds code page 936 text. Before it is put into a URL query or a form body:
// - white space around it goes: ASCII space, tab, CR, LF and the full-width space 0xA1 0xA1
//   (stepping by double-byte characters, so 0xA1 0xA1 counts only where it is one character);
// - it is converted to UTF-8, the character set web servers expect in form values;
// - every byte other than the ASCII letters and digits and -._~!$'()*,/:@ becomes %XX with
//   upper-case hex digits, so '&', '=', '+', '#', '%' and spaces reach the service as typed.
//   '?' is encoded too: some servers refuse a request target holding a second '?' (cpp-httplib
//   answers 400), while every server decodes %3F back to '?'.
// An address of letters, digits, dots, slashes and colons therefore goes out byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace brevimo {

struct PreparedInput {
  std::string encoded;     // the form-encoded UTF-8 text
  bool hasScheme = false;  // the trimmed text begins with "http://" or "https://" (any case)
};

// `text` without the surrounding ASCII white space (space, tab, CR, LF) and full-width spaces.
std::string TrimInput(std::string_view text);

// True when `text` begins with `lowerPrefix`, the ASCII letters of `text` taken in either case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix);

// Percent-encodes every byte of `utf8` outside the letters, digits and -._~!$'()*,/:@.
std::string FormEncode(std::string_view utf8);

// Trims, converts from code page 936 to UTF-8 and form-encodes the input box's text.
PreparedInput PrepareInput(std::string_view input);

}  // namespace brevimo
