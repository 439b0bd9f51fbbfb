// PEM certificate blocks: where the certificates of a PEM text (a CA file) stand.
//
// A block runs from a "-----BEGIN CERTIFICATE-----" line to the next "-----END CERTIFICATE-----";
// its body is base64 (letters, digits, '+', '/', up to two '=' at its end, a length that is a
// multiple of four) broken over lines. Text around the blocks and blocks of other kinds (keys,
// "TRUSTED CERTIFICATE") are not looked at. A BEGIN line without its END line, a body that is
// not base64, or one whose bytes do not have the shape of a DER X.509 certificate (a SEQUENCE of
// the to-be-signed SEQUENCE, the algorithm's SEQUENCE and the signature's BIT STRING), makes the
// text malformed: a file of such blocks would make every https request fail later. The
// signature and the fields are not checked. Pure; looks at ASCII only.
#pragma once

#include <string_view>
#include <vector>

namespace brevimo {

struct PemCertificates {
  std::vector<std::string_view> blocks;  // each from its BEGIN line to the end of its END line
  bool malformed = false;  // a block was cut short, or its body is not base64 or no certificate
};

PemCertificates FindPemCertificates(std::string_view text);

}  // namespace brevimo
