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
//
// Services that validate the address as a URI get its URI form ({uri} in a template), made as a
// browser makes it from what was typed, then form-encoded the same way:
// - "http://" goes before an address without "http://" or "https://"; a scheme typed in capitals
//   is written in small letters ("HTTPS://" becomes "https://");
// - the host, between the scheme and the first '/', '?' or '#' (after any "user@", before any
//   ":port"), takes its IDNA ASCII form (text/idna.h): 例子.example becomes
//   xn--fsqu00a.example, Example.COM becomes example.com; an IP literal in brackets stays as
//   typed. A host that IDNA refuses leaves the address without a URI form ("host not valid
//   IDNA"), and no request is made with {uri};
// - everywhere else every byte outside ASCII and every space becomes %XX (UTF-8, upper-case hex
//   digits), so "/路径 a" becomes "/%E8%B7%AF%E5%BE%84%20a"; "%XX" already there, and every other
//   character, stay as typed.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "text/bytes.h"

namespace brevimo {

struct PreparedInput {
  std::string trimmed;     // the text trimmed, not encoded (a JSON body's {address})
  std::string encoded;     // the form-encoded UTF-8 text
  bool hasScheme = false;  // the trimmed text begins with "http://" or "https://" (any case)
  // The URI form, form-encoded; or why the address has none (UriForm).
  std::expected<std::string, std::string> uri;
  // The URI form as it is, not form-encoded: where a short link should lead; empty when there is
  // none.
  std::string address;
};

// `text` (UTF-8) without the surrounding ASCII white space (space, tab, CR, LF) and ideographic
// spaces (U+3000).
std::string TrimInput(std::string_view text);

// Percent-encodes every byte of `utf8` outside the letters, digits and -._~!$'()*,/:@.
std::string FormEncode(std::string_view utf8);

// The URI form of `address` (trimmed UTF-8), not yet form-encoded; fails with "host not valid
// IDNA" when IDNA refuses its host.
std::expected<std::string, std::string> UriForm(std::string_view address);

// Trims and form-encodes the input box's text (UTF-8), and works out its URI form.
PreparedInput PrepareInput(std::string_view input);

}  // namespace brevimo
