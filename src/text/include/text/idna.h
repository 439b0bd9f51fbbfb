// Host names in their IDNA ASCII form (UTS #46), as a browser sends them: 例子.example becomes
// xn--fsqu00a.example. On Linux through libidn2 (linux/idna_libidn2.cpp), on Windows through
// IdnToAscii (windows/idna_windows.cpp).
//
// Contract of HostToAscii(host), `host` being UTF-8 and naming a host, not an IP literal in
// brackets:
// - ASCII letters come out lower case on both platforms; a host of ASCII alone is only lowered:
//   it is handed to no IDNA library (libidn2 refuses a malformed "xn--" label that Wine's
//   IdnToAscii lets through, and Wine hands an ASCII name back without mapping its case).
// - A host with any other character is mapped (case folded, normalised to NFKC, the ideographic
//   full stop U+3002 and its kin taken as a dot) and each label holding characters outside ASCII
//   becomes "xn--" and its Punycode.
// - The ASCII form must be a host name (STD3's rule, whichever library made it): labels of
//   letters, digits and '-', 1 to 63 characters, none beginning or ending with '-', 253
//   characters at most; a final dot (the root) may follow.
// - Refused (the error says why, for a person): a host that is not well-formed UTF-8, one the
//   platform's library refuses ("--" in a label's third and fourth places, characters IDNA does
//   not allow), and one whose ASCII form breaks the rule above (an empty label, a space, '_').
// The platforms part where the standards do (both follow UTS #46's mapping):
// - libidn2 processes non-transitionally, as today's browsers do: "ß", "ς" and the joiners
//   stay (faß.example becomes xn--fa-hia.example); Windows maps them as IDNA2003 did (ß becomes
//   ss, fass.example).
// - libidn2 checks the labels by IDNA2008 and refuses symbols (☃, U+2603) that Windows, keeping
//   IDNA2003's repertoire, converts (xn--n3h).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brevimo {

std::expected<std::string, std::string> HostToAscii(std::string_view host);

}  // namespace brevimo
