#include "text/text_ops.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace brevimo {
namespace {

struct FindCase {
  const char* name;
  std::string haystack;
  std::string needle;
  int start;
  bool ignoreCase;
  int expected;
};

TEST(FindText, Table) {
  const std::vector<FindCase> cases = {
      {"plain", "abcabc", "ca", 1, false, 3},
      {"from start position", "abcabc", "abc", 2, false, 4},
      {"start below 1 scans from the first byte", "abc", "a", -7, false, 1},
      {"start 0 scans from the first byte", "abc", "a", 0, false, 1},
      {"start past the end", "abc", "c", 4, false, -1},
      {"needle longer than the rest", "abc", "bcd", 1, false, -1},
      {"not found", "abc", "x", 1, false, -1},
      {"trail byte is not a start", "\x81\x41\x41", "A", 1, false, 3},
      {"characters counted from the scan start", "\x81\x41\x41", "A", 2, false, 2},
      {"needle across a character boundary", "\x82\x41\x82\x41\x41\x82", "\x41\x82", 1, false, 5},
      {"only in the middle of characters", "\x82\x41\x82\x41", "\x41\x82", 1, false, -1},
      {"high byte ending the text stands alone", "a\x81", "\x81", 1, false, 2},
      {"run of high bytes, even offset", "\x81\x81\x81\x81", "\x81\x81", 3, false, 3},
      {"run of high bytes, pairs from the first byte",
       "\x81\x81\x81"
       "A",
       "\x81"
       "A",
       1, false, 3},
      {"run of high bytes, pairs from the second byte",
       "\x81\x81\x81"
       "A",
       "\x81"
       "A",
       2, false, -1},
      {"ignore case ASCII", "xxABCxx", "abc", 1, true, 3},
      {"case matters without the flag", "xxABCxx", "abc", 1, false, -1},
      {"ignore case folds the trail byte", "\x81\x41", "\x81\x61", 1, true, 1},
      {"exact trail byte without the flag", "\x81\x41", "\x81\x61", 1, false, -1},
      {"no folding above ASCII", "\xC1", "\xE1", 1, true, -1},
      {"no folding of neighbours of letters", "@[", "`{", 1, true, -1},
      {"ignore case respects character starts",
       "\x81"
       "a"
       "A",
       "a", 1, true, 3},
      {"empty needle", "abc", "", 1, false, 1},
      {"empty needle at the last byte", "abc", "", 3, false, 1},
      {"empty needle past the end", "abc", "", 4, false, -1},
      {"empty needle in empty text", "", "", 1, false, -1},
      {"empty text", "", "a", 1, true, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindText(c.haystack, c.needle, c.start, c.ignoreCase), c.expected) << c.name;
  }
}

TEST(FindText, LongRunsOfHighBytes) {
  // Runs longer than one vector step, ending right before an ASCII byte.
  for (int run = 0; run < 80; ++run) {
    const std::string page = "x" + std::string(static_cast<std::size_t>(run), '\xB0') + "A";
    const int expected = run % 2 == 1 ? run + 1 : -1;  // "\xB0" "A" only where it starts
    EXPECT_EQ(FindText(page,
                       "\xB0"
                       "A",
                       1, false),
              expected)
        << run;
    EXPECT_EQ(FindText(page,
                       "\xB0"
                       "a",
                       1, true),
              expected)
        << run;
    EXPECT_EQ(FindText(page, "A", 1, false), run % 2 == 0 ? run + 2 : -1) << run;
  }
}

// Straight from the rules: step one character at a time from the scan start, compare m bytes.
int ReferenceFindText(const std::string& h, const std::string& s, int start, bool ignoreCase) {
  const long n = static_cast<long>(h.size());
  const long m = static_cast<long>(s.size());
  long b = static_cast<long>(start) - 1;
  if (b < 0) b = 0;
  if (m == 0) return b < n ? 1 : -1;
  auto fold = [&](unsigned char c) {
    return (ignoreCase && c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
  };
  for (long p = b; n - p >= m;) {
    bool equal = true;
    for (long k = 0; k < m && equal; ++k) {
      equal = fold(static_cast<unsigned char>(h[p + k])) == fold(static_cast<unsigned char>(s[k]));
    }
    if (equal) return static_cast<int>(p + 1);
    p += (static_cast<unsigned char>(h[p]) >= 0x80 && p + 1 < n) ? 2 : 1;
  }
  return -1;
}

TEST(FindText, AgreesWithReferenceScanOnRandomBytes) {
  std::mt19937 rng(20240611);
  const std::string alphabet = std::string("aAbB \x41\x61") + "\x81\x80\xA1\xB0\xFE\xFF";
  auto pick = [&](std::size_t limit) {
    return std::uniform_int_distribution<std::size_t>(0, limit)(rng);
  };
  auto randomBytes = [&](std::size_t length, bool highRich) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) {
      // Some strings are made of long runs of high bytes, which the fast path treats specially.
      s += (highRich && pick(9) < 8) ? alphabet[7 + pick(5)] : alphabet[pick(alphabet.size() - 1)];
    }
    return s;
  };
  for (int iteration = 0; iteration < 20000; ++iteration) {
    const bool highRich = iteration % 3 == 0;
    const std::string haystack = randomBytes(pick(iteration % 10 == 0 ? 300 : 40), highRich);
    std::string needle;
    if (!haystack.empty() && pick(1) == 0) {
      const std::size_t from = pick(haystack.size() - 1);
      needle = haystack.substr(from, pick(6));
    } else {
      needle = randomBytes(pick(4), highRich);
    }
    const int start = static_cast<int>(pick(haystack.size() + 4)) - 2;
    for (bool ignoreCase : {false, true}) {
      ASSERT_EQ(FindText(haystack, needle, start, ignoreCase),
                ReferenceFindText(haystack, needle, start, ignoreCase))
          << "iteration " << iteration << " start " << start << " ignoreCase " << ignoreCase;
    }
  }
}

TEST(MidText, Table) {
  struct Case {
    std::string text;
    int start;
    int length;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"abcdef", 2, 3, "bcd"},    {"abcdef", 5, 10, "ef"}, {"abcdef", 6, 1, "f"},
      {"abcdef", 7, 1, ""},       {"abcdef", 0, 3, ""},    {"abcdef", -1, 3, ""},
      {"abcdef", 1, 0, ""},       {"abcdef", 1, -2, ""},   {"", 1, 1, ""},
      {"\x81\x41", 2, 1, "\x41"},  // bytes only, characters are not consulted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MidText(c.text, c.start, c.length), c.expected)
        << '"' << c.text << "\" " << c.start << ' ' << c.length;
  }
}

TEST(TrimSpaces, Table) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  a b  ", "a b"},
      {"\xA1\xA1 a \xA1\xA1", "a"},
      {"\r\n a \r\n", "\r\n a \r\n"},
      {" \r\na\r\n ", "\r\na\r\n"},
      {"\ta\t", "\ta\t"},
      {"   ", ""},
      {"\xA1\xA1\xA1\xA1 ", ""},
      {"", ""},
      {"a\xA1", "a\xA1"},                // a lone 0xA1 is no space
      {"\xB0\xA1\xA1", "\xB0\xA1\xA1"},  // 0xB0 0xA1 is one character; the last 0xA1 alone
      {"\xB0\xA1\xA1\xA1", "\xB0\xA1"},  // here 0xA1 0xA1 forms a character at the end
      {"\xA1\xA1\xA1", "\xA1"},          // leading full-width space, then a lone 0xA1
      {"a \xA1\xA1 b \xA1\xA1 ", "a \xA1\xA1 b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpaces(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(TextLength, CountsBytes) {
  EXPECT_EQ(TextLength(""), 0);
  EXPECT_EQ(TextLength("\xD6\xD0\xCE\xC4"
                       "a"),
            5);
}

}  // namespace
}  // namespace brevimo
