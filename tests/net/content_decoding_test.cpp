#include "net/content_decoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <string>

#include "support/compression.h"

namespace brevimo {
namespace {

using test::GzipMember;
using test::RawDeflate;
using test::ZlibStream;

const std::string kText = "The quick brown fox jumps over the lazy dog. 0123456789";
const std::string kOther = "second member \xD6\xD0\xCE\xC4 bytes";

std::string WithBadCrc(std::string member) {
  member[member.size() - 8] ^= 0x55;  // first byte of the stored CRC-32
  return member;
}

std::string WithLastByteFlipped(std::string data) {
  data.back() ^= 0x01;
  return data;
}

std::string Le32(uLong v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// A member whose header carries every optional field: extra, name, comment and header CRC.
std::string MemberWithAllHeaderFields(const std::string& data) {
  std::string header("\x1f\x8b\x08\x1e\x00\x00\x00\x00\x00\x03", 10);
  header += std::string("\x04\x00xy\x01\x02", 6);  // FEXTRA: 4 bytes
  header += std::string("name.txt\0", 9);
  header += std::string("a comment\0", 10);
  uLong headerCrc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), header.size());
  header.push_back(static_cast<char>(headerCrc & 0xFF));
  header.push_back(static_cast<char>((headerCrc >> 8) & 0xFF));
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
  return header + RawDeflate(data) + Le32(crc) + Le32(data.size());
}

struct DecodeCase {
  const char* name;
  std::string encoding;
  std::string body;
  std::string expected;
  bool decoded;
  bool complete;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, DecodesAsTheCodingAndBodyShapeSay) {
  const DecodeCase& c = GetParam();
  DecodeOutcome outcome = DecodeContentDetailed(c.encoding, c.body);
  EXPECT_EQ(outcome.body, c.expected);
  EXPECT_EQ(outcome.decoded, c.decoded);
  EXPECT_EQ(outcome.complete, c.complete);
  EXPECT_EQ(DecodeContent(c.encoding, c.body), c.expected);
}

const std::string kMember = GzipMember(kText);
const std::string kMember2 = GzipMember(kOther, 1);

INSTANTIATE_TEST_SUITE_P(
    ContentDecoding, DecodeTable,
    ::testing::Values(
        DecodeCase{"GzipOneMember", "gzip", kMember, kText, true, true},
        DecodeCase{"GzipTwoMembers", "gzip", kMember + kMember2, kText + kOther, true, true},
        DecodeCase{"GzipTrailingGarbageAppended", "gzip", kMember + "tail\x01\x02",
                   kText + "tail\x01\x02", true, true},
        DecodeCase{"GzipBadCrcAfterGoodDataStopsThere", "gzip",
                   kMember + WithBadCrc(kMember2) + kMember + "tail", kText + kOther, true, false},
        DecodeCase{"GzipTruncatedTrailerKeepsData", "gzip", kMember.substr(0, kMember.size() - 6),
                   kText, true, false},
        DecodeCase{"GzipBadMethodInHeader", "gzip", "\x1f\x8b\x07" + kMember.substr(3), "", true,
                   false},
        DecodeCase{"GzipReservedFlagInHeader", "gzip", "\x1f\x8b\x08\x20" + kMember.substr(4), "",
                   true, false},
        DecodeCase{"GzipAllOptionalHeaderFields", "gzip", MemberWithAllHeaderFields(kText), kText,
                   true, true},
        DecodeCase{"GzipWithoutMagicUnchanged", "gzip", kText, kText, false, true},
        DecodeCase{"GzipCapitalisedUntouched", "Gzip", kMember, kMember, false, true},
        DecodeCase{"GzipInAListUntouched", "gzip, identity", kMember, kMember, false, true},
        DecodeCase{"GzipWithBlankUntouched", " gzip", kMember, kMember, false, true},
        DecodeCase{"UnknownCodingUntouched", "br", kMember, kMember, false, true},
        DecodeCase{"NoCodingUntouched", "", kText, kText, false, true},
        DecodeCase{"DeflateZlibStream", "deflate", ZlibStream(kText), kText, true, true},
        DecodeCase{"DeflateRawStream", "deflate", RawDeflate(kText), kText, true, true},
        DecodeCase{"DeflateBodyWithGzipMagicReadAsGzip", "deflate", kMember + kMember2,
                   kText + kOther, true, true},
        DecodeCase{"DeflateZlibBadAdlerKeepsData", "deflate",
                   WithLastByteFlipped(ZlibStream(kText)), kText, true, false},
        DecodeCase{"DeflateCapitalisedUntouched", "Deflate", ZlibStream(kText), ZlibStream(kText),
                   false, true},
        DecodeCase{"GzipEmptyBody", "gzip", "", "", false, true},
        DecodeCase{"DeflateEmptyBody", "deflate", "", "", true, false}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(ContentDecodingTest, TruncatedStreamsKeepAPrefixOfTheData) {
  std::string plain;
  for (int i = 0; i < 4000; ++i) plain += std::to_string(i * 7919) + ",";
  for (std::string encoding : {"gzip", "deflate"}) {
    const std::string whole = encoding == "gzip" ? GzipMember(plain) : ZlibStream(plain);
    for (std::size_t cut : {std::size_t{3}, std::size_t{12}, whole.size() / 2, whole.size() - 9}) {
      SCOPED_TRACE(encoding + " cut at " + std::to_string(cut));
      DecodeOutcome outcome = DecodeContentDetailed(encoding, whole.substr(0, cut));
      EXPECT_FALSE(outcome.complete);
      EXPECT_FALSE(outcome.capped);
      EXPECT_LE(outcome.body.size(), plain.size());
      EXPECT_EQ(plain.compare(0, outcome.body.size(), outcome.body), 0);
    }
  }
}

TEST(ContentDecodingTest, BodyThatIsNotCompressedUnderDeflateDecodesToAtMostGarbageAndEnds) {
  DecodeOutcome outcome = DecodeContentDetailed("deflate", "<html>plain page</html>");
  EXPECT_TRUE(outcome.decoded);
  EXPECT_FALSE(outcome.complete);
}

TEST(ContentDecodingTest, BombStopsAtTheOutputCap) {
  const std::string bomb = test::GzipBomb(std::size_t{1} << 30);  // 1 GiB of 'a'
  ASSERT_LT(bomb.size(), std::size_t{2} << 20);
  DecodeLimits limits;
  limits.maxOutputBytes = 3 * 1024 * 1024 + 17;
  DecodeOutcome outcome = DecodeContentDetailed("gzip", bomb, limits);
  EXPECT_FALSE(outcome.complete);
  EXPECT_TRUE(outcome.capped);
  ASSERT_EQ(outcome.body.size(), limits.maxOutputBytes);
  EXPECT_EQ(outcome.body.find_first_not_of('a'), std::string::npos);
  EXPECT_LE(outcome.body.capacity(), 2 * limits.maxOutputBytes);
}

TEST(ContentDecodingTest, BombIsWellFormedBelowTheCap) {
  const std::string bomb = test::GzipBomb(std::size_t{4} << 20, 'z');
  DecodeOutcome outcome = DecodeContentDetailed("gzip", bomb);
  EXPECT_TRUE(outcome.complete);
  EXPECT_FALSE(outcome.capped);
  EXPECT_EQ(outcome.body, std::string(std::size_t{4} << 20, 'z'));
}

TEST(ContentDecodingTest, TrailingBytesCountAgainstTheCap) {
  DecodeLimits limits;
  limits.maxOutputBytes = kText.size() + 2;
  DecodeOutcome outcome = DecodeContentDetailed("gzip", kMember + "tail", limits);
  EXPECT_EQ(outcome.body, kText + "ta");
  EXPECT_FALSE(outcome.complete);
  EXPECT_TRUE(outcome.capped);
}

TEST(ContentDecodingTest, MemberCapStopsFurtherMembers) {
  DecodeLimits limits;
  limits.maxGzipMembers = 2;
  DecodeOutcome outcome =
      DecodeContentDetailed("gzip", kMember + kMember2 + kMember + "tail", limits);
  EXPECT_EQ(outcome.body, kText + kOther);
  EXPECT_FALSE(outcome.complete);
  EXPECT_TRUE(outcome.capped);
}

}  // namespace
}  // namespace brevimo
