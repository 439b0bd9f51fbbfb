// brevimo-cli's Windows side: the UTF-16 arguments as the program gets them, and text on a
// console (src/cli/windows/console.h).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console.h"
#include "support/wine.h"

namespace brevimo {
namespace {

TEST(WindowsArguments, Utf16BecomesUtf8AndALoneSurrogateStaysRefusable) {
  const struct {
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {L"a.example/\u8DEF\u5F84", "a.example/路径"},
      {L"\U0001F600\u00DF", "\xF0\x9F\x98\x80\xC3\x9F"},
      // Lone surrogates: the bytes UTF-8 would give their numbers, which are not UTF-8.
      {L"a\xD800", "a\xED\xA0\x80"},
      {L"\xDC00z", "\xED\xB0\x80z"},
      {L"\xD83D\xD83D\xDE00", "\xED\xA0\xBD\xF0\x9F\x98\x80"},  // a high one before a pair
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8FromUtf16(c.wide), c.utf8);
}

TEST(WindowsConsole, AUtf8SequenceCutAtTheEndWaitsForItsRest) {
  const struct {
    std::string text;
    std::size_t ready;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xE4\xB8\xAD", 4},         // complete
      {"a\xE4\xB8", 1},             // 中 cut after two of its three bytes
      {"a\xE4", 1},                 // after one
      {"\xF0\x9F\x98", 0},          // an emoji cut after three of four
      {"a\xC3", 1},                 // ß cut
      {"a\x80\x80", 3},             // stray continuation bytes: nothing to wait for
      {"\xE4\xB8\xAD\xE6\x96", 3},  // one complete, one cut
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompleteUtf8Prefix(c.text.data(), c.text.size()), c.ready) << c.text;
  }
}

// A screen buffer of the test's own, never shown, so that nothing reaches a console the tests
// may be running in.
class ConsoleScreen {
 public:
  ConsoleScreen()
      : handle_(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          CONSOLE_TEXTMODE_BUFFER, nullptr)) {}
  ~ConsoleScreen() {
    if (ok()) CloseHandle(handle_);
  }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }

  // The characters of row `row`, trailing blanks dropped.
  std::wstring Row(short row) const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(handle_, &info);
    std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(handle_, text.data(), static_cast<DWORD>(text.size()), {0, row},
                                &read);
    text.resize(read);
    return text.substr(0, text.find_last_not_of(L' ') + 1);
  }

 private:
  HANDLE handle_;
};

TEST(WindowsConsole, UsesTheCharactersTheUtf8Spells) {
  ConsoleScreen screen;
  if (!screen.ok()) {
    // Under Wine a program has a console only when it was started from a terminal (ctest runs
    // this test once more under `script` for that); Windows gives one to any program.
    GTEST_SKIP() << "no console to write to (Wine without a terminal)";
  }
  {
    ConsoleOutputBuffer buffer(screen.handle());
    std::ostream out(&buffer);
    // Flushes inside a character, as a line longer than the buffer would have them.
    out << "a.example/\xE8\xB7" << std::flush << "\xAF\xE5" << std::flush << "\xBE\x84 \xFF!\n";
    out << "\xF0\x9F\x98\x80 ok" << std::flush;
    EXPECT_TRUE(out.good());
  }
  EXPECT_EQ(screen.Row(0), L"a.example/\u8DEF\u5F84 \uFFFD!");
  // The emoji takes two cells on some consoles and one on others; the text after it shows.
  const std::wstring second = screen.Row(1);
  EXPECT_TRUE(second.starts_with(L"\xD83D\xDE00")) << second.size();
  EXPECT_TRUE(second.ends_with(L" ok"));
}

}  // namespace
}  // namespace brevimo
