// The Windows side of brevimo-cli's text: arguments and console streams.
//
// Windows hands a program its arguments as UTF-16 and shows text on a console as UTF-16 too,
// whatever the console's code page; RunCli speaks UTF-8. Bytes written to a file or a pipe pass
// unchanged (the standard streams are in binary mode); only a console gets converted text.
#pragma once

#include <windows.h>

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

namespace brevimo {

// `wide` as UTF-8. Windows takes any sequence of 16-bit units as an argument, so a surrogate
// without its partner may arrive; it is written as the three bytes UTF-8 would give its number
// (ED A0 80 to ED BF BF), which are not UTF-8, so that RunCli refuses the argument as it refuses
// any other that is not UTF-8 instead of shortening a silently altered address.
std::string Utf8FromUtf16(std::wstring_view wide);

// How many of the first `size` bytes of `text` can be converted now: all of them but a UTF-8
// sequence cut off at the end, which waits for the rest of its bytes.
std::size_t CompleteUtf8Prefix(const char* text, std::size_t size);

// Standard output or error on a console: the UTF-8 written to it is shown as the characters it
// spells (WriteConsoleW), bytes that are not UTF-8 as U+FFFD. Setting the console's own code page
// to UTF-8 (SetConsoleOutputCP) would do the same for bytes, but it changes the console for every
// program sharing it and outlasts this one when it is stopped or killed before it can set the code
// page back; UTF-16 needs no console state. A sync that fails (the console is gone) sets errno,
// which is what the CLI reports for a failed write.
class ConsoleOutputBuffer final : public std::streambuf {
 public:
  explicit ConsoleOutputBuffer(HANDLE console);
  ~ConsoleOutputBuffer() override;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Write(const char* text, std::size_t size);

  HANDLE console_;
  char buffer_[4096];
};

// Standard input on a console: what is typed, as UTF-8 (ReadConsoleW), line by line. Ctrl+Z ends
// the input, as Windows' own console programs take it, and so does Ctrl+D, as on Linux (Wine's
// console on a terminal passes no Ctrl+Z on); the text typed before it on its line still counts.
class ConsoleInputBuffer final : public std::streambuf {
 public:
  explicit ConsoleInputBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type underflow() override;

 private:
  void Read();

  HANDLE console_;
  std::string text_;
  wchar_t heldHighSurrogate_ = 0;  // the first half of a pair the last read cut in two
  bool ended_ = false;
};

}  // namespace brevimo
