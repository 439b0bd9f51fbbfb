#include "support/compression.h"

#include <zlib.h>

#include <cstdint>

namespace brevimo::test {
namespace {

// Deflates `data` in one go with the given window bits (15 zlib, -15 raw, 31 gzip); `flush`
// Z_FINISH closes the stream, Z_FULL_FLUSH leaves it open at a byte boundary with no history.
std::string Deflate(std::string_view data, int level, int windowBits, int flush) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, flush);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void AppendLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string GzipMember(std::string_view data, int level) {
  return Deflate(data, level, 31, Z_FINISH);
}

std::string ZlibStream(std::string_view data, int level) {
  return Deflate(data, level, 15, Z_FINISH);
}

std::string RawDeflate(std::string_view data, int level) {
  return Deflate(data, level, -15, Z_FINISH);
}

std::string GzipBomb(std::size_t inflatedBytes, char fill) {
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  const std::string plain(kBlock, fill);
  // A full flush ends the block on a byte boundary and drops the history, so the same bytes can
  // stand any number of times in a row.
  const std::string block = Deflate(plain, 9, -15, Z_FULL_FLUSH);
  const std::size_t blocks = (inflatedBytes + kBlock - 1) / kBlock;
  const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(plain.data()), kBlock);

  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
  out.reserve(10 + blocks * block.size() + 16);
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t i = 0; i < blocks; ++i) {
    out += block;
    crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(kBlock));
  }
  out += std::string("\x03\x00", 2);  // an empty final fixed-Huffman block
  AppendLe32(out, static_cast<std::uint32_t>(crc));
  AppendLe32(out, static_cast<std::uint32_t>(blocks * kBlock));
  return out;
}

}  // namespace brevimo::test
