// PEM certificate blocks: where the certificates of a PEM text (a CA file) stand.
//
// A block runs from a "-----BEGIN CERTIFICATE-----" line to the next "-----END CERTIFICATE-----";
// its body is base64 (letters, digits, '+', '/', up to two '=' at its end, a length that is a
// multiple of four) broken over lines. Text around the blocks and blocks of other kinds (keys,
// "TRUSTED CERTIFICATE") are not looked at. A BEGIN line without its END line, or a body that is
// not base64, makes the text malformed. Pure; looks at ASCII only.
#pragma once

#include <string_view>
#include <vector>

namespace brevimo {

struct PemCertificates {
  std::vector<std::string_view> blocks;  // each from its BEGIN line to the end of its END line
  bool malformed = false;                // a block was cut short or its body is not base64
};

PemCertificates FindPemCertificates(std::string_view text);

}  // namespace brevimo
