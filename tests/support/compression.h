// Compressed bodies for tests, made with zlib: gzip members, zlib streams, raw DEFLATE, and a
// gzip bomb built cheaply from one repeated, self-contained compressed block.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brevimo::test {

std::string GzipMember(std::string_view data, int level = 6);
std::string ZlibStream(std::string_view data, int level = 6);
std::string RawDeflate(std::string_view data, int level = 6);
// One gzip member that inflates to `inflatedBytes` copies of `fill` (rounded up to whole MiB);
// about 1 KiB of input per MiB of output.
std::string GzipBomb(std::size_t inflatedBytes, char fill = 'a');

}  // namespace brevimo::test
