#include "console.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ios>
#include <iterator>

#include "text/utf8.h"

namespace brevimo {
namespace {

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Older consoles refuse a single very large write; the text goes out in pieces of this many
// UTF-16 units.
constexpr std::size_t kConsolePiece = 8192;

}  // namespace

std::string Utf8FromUtf16(std::wstring_view wide) {
  std::string text;
  text.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<std::uint16_t>(wide[i]);
    if (IsHighSurrogate(c) && i + 1 < wide.size()) {
      const char32_t next = static_cast<std::uint16_t>(wide[i + 1]);
      if (IsLowSurrogate(next)) {
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    utf8::Append(text, c);
  }
  return text;
}

std::size_t CompleteUtf8Prefix(const char* text, std::size_t size) {
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

ConsoleOutputBuffer::ConsoleOutputBuffer(HANDLE console) : console_(console) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

ConsoleOutputBuffer::~ConsoleOutputBuffer() {
  sync();
  Write(pbase(), static_cast<std::size_t>(pptr() - pbase()));  // a sequence left cut: U+FFFD
}

ConsoleOutputBuffer::int_type ConsoleOutputBuffer::overflow(int_type c) {
  if (sync() != 0) return traits_type::eof();
  // After a sync at most the three bytes of a cut sequence are held: there is room.
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int ConsoleOutputBuffer::sync() {
  const auto size = static_cast<std::size_t>(pptr() - pbase());
  const std::size_t ready = CompleteUtf8Prefix(pbase(), size);
  const bool written = Write(pbase(), ready);
  const std::size_t held = written ? size - ready : 0;
  std::memmove(buffer_, buffer_ + ready, held);
  setp(buffer_, buffer_ + sizeof buffer_);
  pbump(static_cast<int>(held));
  return written ? 0 : -1;
}

bool ConsoleOutputBuffer::Write(const char* text, std::size_t size) {
  if (size == 0) return true;
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), wide.data(), length);
  for (std::size_t done = 0; done < wide.size();) {
    std::size_t piece = std::min(wide.size() - done, kConsolePiece);
    // A piece never ends between the two halves of a surrogate pair.
    if (done + piece < wide.size() && IsHighSurrogate(wide[done + piece - 1])) --piece;
    DWORD written = 0;
    if (!WriteConsoleW(console_, wide.data() + done, static_cast<DWORD>(piece), &written,
                       nullptr) ||
        written == 0) {
      errno = EIO;
      return false;
    }
    done += written;
  }
  return true;
}

ConsoleInputBuffer::int_type ConsoleInputBuffer::underflow() {
  text_.clear();
  while (text_.empty() && !ended_) Read();
  setg(text_.data(), text_.data(), text_.data() + text_.size());
  return text_.empty() ? traits_type::eof() : traits_type::to_int_type(text_[0]);
}

// Takes what the console has for us (a line, or a part of a long one). A read that returns
// nothing (Ctrl+C pressed while the program waits, say) is no end of input.
void ConsoleInputBuffer::Read() {
  wchar_t wide[4096];
  std::size_t count = 0;
  if (heldHighSurrogate_ != 0) wide[count++] = heldHighSurrogate_;
  heldHighSurrogate_ = 0;
  DWORD read = 0;
  if (!ReadConsoleW(console_, wide + count, static_cast<DWORD>(std::size(wide) - count), &read,
                    nullptr)) {
    errno = EIO;
    // The stream takes the exception as a failed read: AddressReader reports it with errno.
    throw std::ios_base::failure("cannot read the console");
  }
  std::wstring_view typed(wide, count + read);
  if (const std::size_t stop = typed.find_first_of(L"\x1A\x04"); stop != std::wstring_view::npos) {
    typed = typed.substr(0, stop);
    ended_ = true;
  } else if (!typed.empty() && IsHighSurrogate(static_cast<std::uint16_t>(typed.back()))) {
    heldHighSurrogate_ = typed.back();
    typed.remove_suffix(1);
  }
  text_ = Utf8FromUtf16(typed);
}

}  // namespace brevimo
