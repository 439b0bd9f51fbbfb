#include "text/pem.h"

#include <gtest/gtest.h>

#include <string>

namespace brevimo {
namespace {

const std::string kBlock = "-----BEGIN CERTIFICATE-----\nTUlJ\nQkNn\n-----END CERTIFICATE-----";
const std::string kPadded = "-----BEGIN CERTIFICATE-----\r\nTUk=\r\n-----END CERTIFICATE-----";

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
