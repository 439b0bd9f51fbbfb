#include "text/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevimo {
namespace {

// The smallest shape of a certificate: SEQUENCE { SEQUENCE { INTEGER 1 }, SEQUENCE {},
// BIT STRING }, and the same with a [0] version before the serial number (padded base64).
const std::string kBlock =
    "-----BEGIN CERTIFICATE-----\nMAowAwIB\nATAAAwEA\n-----END CERTIFICATE-----";
const std::string kPadded =
    "-----BEGIN CERTIFICATE-----\r\nMAwwBaADAgECMAADAQA=\r\n-----END CERTIFICATE-----";

std::string Block(std::string base64) {
  return "-----BEGIN CERTIFICATE-----\n" + base64 + "\n-----END CERTIFICATE-----";
}

TEST(Pem, CertificateBlocksAreFoundAndBrokenOnesMarkTheText) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> blocks;
    bool malformed;
  } cases[] = {
      {"nothing", "", {}, false},
      {"text around two blocks",
       "subject=CA\n" + kBlock + "\n\nnotes\n" + kPadded + "\n",
       {kBlock, kPadded},
       false},
      {"other kinds of block",
       "-----BEGIN PRIVATE KEY-----\nTUlJ\n-----END PRIVATE KEY-----\n",
       {},
       false},
      {"no END line", kBlock + "\n-----BEGIN CERTIFICATE-----\nTUlJ\n", {kBlock}, true},
      {"empty body", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----", {}, true},
      {"not base64", "-----BEGIN CERTIFICATE-----\nTU!J\n-----END CERTIFICATE-----", {}, true},
      {"length not a multiple of four",
       "-----BEGIN CERTIFICATE-----\nTUlJQ\n-----END CERTIFICATE-----",
       {},
       true},
      {"padding inside",
       "-----BEGIN CERTIFICATE-----\nTU==TUlJ\n-----END CERTIFICATE-----",
       {},
       true},
      {"BEGIN inside a block", "-----BEGIN CERTIFICATE-----\nTUlJ\n" + kBlock, {}, true},
      // Base64 whose bytes are no certificate: a file of them would fail every https request.
      {"base64 of no DER at all", Block("TUlJQg=="), {}, true},
      {"a SEQUENCE of two", Block("MAcwAwIBATAA"), {}, true},
      {"a byte after the certificate", Block("MAowAwIBATAAAwEAAA=="), {}, true},
      {"a length past the end", Block("MH8wAwIBATAAAwEA"), {}, true},
      {"a signature that is no BIT STRING", Block("MAowAwIBATAABAEA"), {}, true},
      {"a to-be-signed part without a serial number", Block("MAowAwQBATAAAwEA"), {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PemCertificates found = FindPemCertificates(c.text);
    EXPECT_EQ(std::vector<std::string>(found.blocks.begin(), found.blocks.end()), c.blocks);
    EXPECT_EQ(found.malformed, c.malformed);
  }
}

}  // namespace
}  // namespace brevimo
