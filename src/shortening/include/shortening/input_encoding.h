// How the input box's text goes into a request: trimmed and form-encoded.
//
// The input box's text is UTF-8 (the character set web servers expect in form values), so
// every character typed reaches the service. Before it is put into a URL query or a form body:
// - white space around it goes: ASCII space, tab, CR, LF and the ideographic space U+3000;
// - every byte other than the ASCII letters and digits and -._~!$'()*,/:@ becomes %XX with
//   upper-case hex digits, so '&', '=', '+', '#', '%' and spaces reach the service as typed.
//   '?' is encoded too: some servers refuse a request target holding a second '?' (cpp-httplib
//   answers 400), while every server decodes %3F back to '?'.
// An address of letters, digits, dots, slashes and colons therefore goes out byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "text/bytes.h"

namespace brevimo {

struct PreparedInput {
  std::string encoded;     // the form-encoded UTF-8 text
  bool hasScheme = false;  // the trimmed text begins with "http://" or "https://" (any case)
};

// `text` (UTF-8) without the surrounding ASCII white space (space, tab, CR, LF) and ideographic
// spaces (U+3000).
std::string TrimInput(std::string_view text);

// Percent-encodes every byte of `utf8` outside the letters, digits and -._~!$'()*,/:@.
std::string FormEncode(std::string_view utf8);

// Trims and form-encodes the input box's text (UTF-8).
PreparedInput PrepareInput(std::string_view input);

}  // namespace brevimo
