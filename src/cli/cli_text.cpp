#include "cli/cli_text.h"

#include <array>
#include <cerrno>
#include <istream>

#include "text/utf8.h"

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

std::string Label(std::string_view utf8, std::size_t maxBytes) {
  if (utf8.size() <= maxBytes) return utf8::EscapeControls(utf8);
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return utf8::EscapeControls(utf8.substr(0, cut)) + "...";
}

}  // namespace brevimo
