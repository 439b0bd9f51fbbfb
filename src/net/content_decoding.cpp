#include "net/content_decoding.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace brevimo {
namespace {

constexpr unsigned char kGzipMagic1 = 0x1F;
constexpr unsigned char kGzipMagic2 = 0x8B;
constexpr std::size_t kMinGrowth = std::size_t{64} << 10;
// zlib counts in uInt; feed and drain it in pieces well below that.
constexpr std::size_t kMaxZlibChunk = std::size_t{1} << 30;

bool StartsWithGzipMagic(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == kGzipMagic1 &&
         static_cast<unsigned char>(data[1]) == kGzipMagic2;
}

// RFC 1950 header check: deflate method, window of at most 32 KiB, FCHECK valid.
bool HasZlibHeader(std::string_view data) {
  if (data.size() < 2) return false;
  const auto cmf = static_cast<unsigned char>(data[0]);
  const auto flg = static_cast<unsigned char>(data[1]);
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

std::uint32_t ReadLe32(std::string_view data, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
  return v;
}

// Output buffer that grows geometrically but never past the cap, nor past what its share of the
// answer budget can draw; written in place by zlib.
class Output {
 public:
  Output(std::size_t cap, std::size_t sizeHint, AnswerShare* share) : cap_(cap), share_(share) {
    Resize(std::min(cap_, std::max(kMinGrowth, sizeHint)));
  }

  // Makes room for more output; false when the cap is reached or the budget refused it.
  bool MakeRoom() {
    if (size_ < buf_.size()) return true;
    if (size_ >= cap_ || overBudget_) return false;
    std::size_t grown = std::max(kMinGrowth, buf_.size() * 2);
    return Resize(std::min(cap_, grown));
  }
  bool overBudget() const { return overBudget_; }
  unsigned char* FreeBegin() { return reinterpret_cast<unsigned char*>(buf_.data()) + size_; }
  std::size_t FreeSize() const { return buf_.size() - size_; }
  void Commit(std::size_t n) { size_ += n; }

  // Appends as much of `data` as the cap allows; false when some of it was cut.
  bool Append(std::string_view data) {
    std::size_t room = cap_ - size_;
    std::size_t n = std::min(room, data.size());
    if (size_ + n > buf_.size() && !Resize(size_ + n)) return false;
    std::copy_n(data.data(), n, buf_.data() + size_);
    size_ += n;
    return n == data.size();
  }
  std::string Take() {
    if (overBudget_) {
      std::string().swap(buf_);
      if (share_ != nullptr) share_->Give(counted_);
      return {};
    }
    buf_.resize(size_);
    return std::move(buf_);
  }

 private:
  // Grows the buffer to `bytes`, drawing the new buffer first: both are held while the old one is
  // copied. False, unchanged, when the budget refused it.
  bool Resize(std::size_t bytes) {
    if (share_ != nullptr) {
      if (!share_->Draw(bytes)) {
        overBudget_ = true;
        return false;
      }
      buf_.resize(bytes);
      share_->Give(counted_);
      counted_ = bytes;
      return true;
    }
    buf_.resize(bytes);
    return true;
  }

  std::string buf_;
  std::size_t size_ = 0;
  std::size_t cap_;
  AnswerShare* share_;
  std::size_t counted_ = 0;  // what the buffer drew from the share
  bool overBudget_ = false;
};

// RAII owner of one inflate stream.
class Inflater {
 public:
  explicit Inflater(int windowBits) { ok_ = inflateInit2(&zs_, windowBits) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  bool Reset() { return inflateReset(&zs_) == Z_OK; }
  z_stream& stream() { return zs_; }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

enum class InflateEnd { kStreamEnd, kError, kCap };

// Inflates `input` into `out` until the DEFLATE stream ends, fails, runs dry or reaches the
// cap. `consumed` receives the input bytes used; `crc`, when given, the CRC-32 of the output.
InflateEnd InflateInto(Inflater& inflater, std::string_view input, Output& out,
                       std::size_t& consumed, std::uint32_t* crc) {
  z_stream& zs = inflater.stream();
  std::size_t fed = 0;
  zs.avail_in = 0;
  uLong running = crc32(0, nullptr, 0);
  InflateEnd result = InflateEnd::kError;
  for (;;) {
    if (zs.avail_in == 0 && fed < input.size()) {
      std::size_t n = std::min(kMaxZlibChunk, input.size() - fed);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + fed));
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (!out.MakeRoom()) {
      result = InflateEnd::kCap;
      break;
    }
    unsigned char* begin = out.FreeBegin();
    std::size_t room = std::min(kMaxZlibChunk, out.FreeSize());
    zs.next_out = begin;
    zs.avail_out = static_cast<uInt>(room);
    int ret = inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = room - zs.avail_out;
    if (crc != nullptr && produced > 0) {
      running = crc32_z(running, begin, produced);
    }
    out.Commit(produced);
    if (ret == Z_STREAM_END) {
      result = InflateEnd::kStreamEnd;
      break;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) break;  // corrupt data, memory, dictionary
    // Input exhausted without the end of the stream: truncated.
    if (zs.avail_in == 0 && fed == input.size() && zs.avail_out != 0) break;
    if (ret == Z_BUF_ERROR && zs.avail_out != 0) break;
  }
  consumed = fed - zs.avail_in;
  if (crc != nullptr) *crc = static_cast<std::uint32_t>(running);
  return result;
}

// Parses an RFC 1952 member header at the start of `data`; yields its length, or 0 when the
// header is bad or truncated.
std::size_t ParseGzipHeader(std::string_view data) {
  constexpr unsigned kFhcrc = 0x02, kFextra = 0x04, kFname = 0x08, kFcomment = 0x10;
  if (data.size() < 10 || !StartsWithGzipMagic(data)) return 0;
  if (static_cast<unsigned char>(data[2]) != 8) return 0;  // only deflate exists
  const unsigned flags = static_cast<unsigned char>(data[3]);
  if (flags & 0xE0) return 0;  // reserved bits must be zero
  std::size_t pos = 10;
  if (flags & kFextra) {
    if (data.size() < pos + 2) return 0;
    std::size_t xlen = static_cast<unsigned char>(data[pos]) |
                       (static_cast<std::size_t>(static_cast<unsigned char>(data[pos + 1])) << 8);
    pos += 2 + xlen;
    if (pos > data.size()) return 0;
  }
  for (unsigned field : {kFname, kFcomment}) {
    if (!(flags & field)) continue;
    std::size_t zero = data.find('\0', pos);
    if (zero == std::string_view::npos) return 0;
    pos = zero + 1;
  }
  if (flags & kFhcrc) {
    if (data.size() < pos + 2) return 0;
    auto stored = static_cast<std::uint32_t>(static_cast<unsigned char>(data[pos]) |
                                             (static_cast<unsigned char>(data[pos + 1]) << 8));
    auto actual = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), pos) & 0xFFFF;
    if (stored != actual) return 0;
    pos += 2;
  }
  return pos;
}

void DecodeGzip(std::string_view body, const DecodeLimits& limits, DecodeOutcome& outcome) {
  Inflater inflater(-MAX_WBITS);
  if (!inflater.ok()) return;
  Output out(limits.maxOutputBytes, body.size() * 2, limits.share);
  outcome.decoded = true;
  std::size_t pos = 0;
  int members = 0;
  bool clean = false;
  for (;;) {
    if (members >= limits.maxGzipMembers) {
      outcome.capped = true;
      break;
    }
    std::size_t header = ParseGzipHeader(body.substr(pos));
    if (header == 0) break;
    pos += header;
    if (members > 0 && !inflater.Reset()) break;
    std::size_t consumed = 0;
    std::uint32_t crc = 0;
    InflateEnd end = InflateInto(inflater, body.substr(pos), out, consumed, &crc);
    pos += consumed;
    outcome.capped = end == InflateEnd::kCap;
    if (end != InflateEnd::kStreamEnd) break;
    if (body.size() - pos < 8 || ReadLe32(body, pos) != crc) break;
    pos += 8;
    ++members;
    std::string_view rest = body.substr(pos);
    if (rest.empty()) {
      clean = true;
      break;
    }
    if (!StartsWithGzipMagic(rest)) {
      clean = out.Append(rest);
      outcome.capped = !clean;
      break;
    }
  }
  outcome.overBudget = out.overBudget();
  outcome.complete = clean && !outcome.overBudget;
  outcome.capped = outcome.capped && !outcome.overBudget;
  outcome.body = out.Take();
}

void DecodeZlibOrRawDeflate(std::string_view body, const DecodeLimits& limits,
                            DecodeOutcome& outcome) {
  Inflater inflater(HasZlibHeader(body) ? MAX_WBITS : -MAX_WBITS);
  if (!inflater.ok()) return;
  Output out(limits.maxOutputBytes, body.size() * 2, limits.share);
  outcome.decoded = true;
  std::size_t consumed = 0;
  const InflateEnd end = InflateInto(inflater, body, out, consumed, nullptr);
  outcome.overBudget = out.overBudget();
  outcome.complete = end == InflateEnd::kStreamEnd && !outcome.overBudget;
  outcome.capped = end == InflateEnd::kCap && !outcome.overBudget;
  outcome.body = out.Take();
}

}  // namespace

DecodeOutcome DecodeContentDetailed(std::string_view contentEncoding, std::string_view body,
                                    const DecodeLimits& limits) {
  DecodeOutcome outcome;
  const bool gzip = contentEncoding == "gzip";
  const bool deflate = contentEncoding == "deflate";
  if ((gzip || deflate) && StartsWithGzipMagic(body)) {
    DecodeGzip(body, limits, outcome);
  } else if (deflate) {
    DecodeZlibOrRawDeflate(body, limits, outcome);
  }
  if (!outcome.decoded) {
    outcome.body.assign(body);
    outcome.complete = true;
  }
  return outcome;
}

std::string DecodeContent(std::string_view contentEncoding, std::string_view body,
                          const DecodeLimits& limits) {
  return DecodeContentDetailed(contentEncoding, body, limits).body;
}

}  // namespace brevimo
