#include "cli/cli_text.h"

#include <array>
#include <cerrno>
#include <istream>

#include "text/bytes.h"

namespace brevimo {

AddressReader::Status AddressReader::Next(std::string& line) {
  line.clear();
  bool tooLong = false;
  bool anyByte = false;
  std::array<char, 16384> chunk;
  for (;;) {
    errno = 0;
    // Stops after a full chunk (failbit), at the LF (taken, counted in gcount) or at the end.
    in_.getline(chunk.data(), chunk.size());
    const auto taken = static_cast<std::size_t>(in_.gcount());
    if (in_.bad()) {
      errorNumber_ = errno;
      return Status::kError;
    }
    const bool lineEnd = !in_.fail() && !in_.eof();
    const std::size_t stored = lineEnd ? taken - 1 : taken;
    anyByte = anyByte || taken > 0;
    if (!tooLong && line.size() + stored > max_) {
      tooLong = true;
      std::string().swap(line);
    }
    if (!tooLong) line.append(chunk.data(), stored);
    if (lineEnd) break;
    if (in_.eof()) {
      if (!anyByte) return Status::kEnd;
      break;
    }
    in_.clear();  // a full chunk: the line goes on
  }
  ++lineNumber_;
  if (tooLong) return Status::kTooLong;
  if (lineNumber_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  if (line.ends_with('\r')) line.pop_back();
  return Status::kLine;
}

namespace {

// The length of the UTF-8 sequence starting at text[i], or 0 when it is not well formed.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

void AppendHex(std::string& out, const char* prefix, unsigned char value) {
  out += prefix;
  AppendHexByte(out, value, kLowerHexDigits);
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string EscapeControls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (IsControlByte(static_cast<char>(c))) {
      AppendHex(out, "\\x", c);
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      AppendHex(out, "\\u00", static_cast<unsigned char>(utf8[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Label(std::string_view utf8, std::size_t maxBytes) {
  if (utf8.size() <= maxBytes) return EscapeControls(utf8);
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return EscapeControls(utf8.substr(0, cut)) + "...";
}

}  // namespace brevimo
