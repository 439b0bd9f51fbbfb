// The history file: its lines, reading newest first across blocks, a torn last line, trimming,
// two writers at once, rewriting and clearing, searching and CSV.
#include "history/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace brevimo {
namespace {

// Passed to Append as the entry limit where trimming must stay out of the way; the largest test
// here appends 1,000 lines.
constexpr std::size_t kMany = 100000;

// Gives each test its own folder, named after the test, so that tests run side by side in separate
// processes do not share a history file.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("brevimo-history-test-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run left behind. The folder is not created again, so the
    // first Append has to make both it and "state" itself.
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path File() const { return folder_ / "state" / "history.jsonl"; }

  // Collects the addresses in the order the reader delivers them. The callback returns true to
  // keep reading to the end, and an entry without an address would show up as an empty string.
  std::vector<std::string> Addresses(const HistoryFile& history) const {
    std::vector<std::string> addresses;
    EXPECT_TRUE(history.ReadNewestFirst([&](const nlohmann::json& entry) {
      addresses.push_back(entry.value("address", ""));
      return true;
    }));
    return addresses;
  }

  // dump() quotes and escapes the address, so any UTF-8 text stays valid JSON. Every line carries
  // the same time, so the order the tests see comes from the position in the file.
  static std::string Line(const std::string& address) {
    return HistoryLine(
        R"({"address": )" + nlohmann::json(address).dump() + R"(, "links": [], "failures": []})",
        "2026-12-18T11:02:03Z", "cli");
  }

  std::filesystem::path folder_;
};

TEST(HistoryLineTest, TimeAndSourceComeFirst) {
  // 5999 ms is 5 s and 999 ms; the expected :05 shows that the fraction is cut off, not rounded up
  // to :06.
  EXPECT_EQ(
      HistoryTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2) + std::chrono::hours(3) +
                  std::chrono::minutes(4) + std::chrono::milliseconds(5999)),
      "2026-01-02T03:04:05Z");
  const std::string line =
      HistoryLine(R"({"address": "a.example", "links": []})", "2026-12-18T11:02:03Z", "window");
  EXPECT_EQ(
      line,
      R"({"time": "2026-12-18T11:02:03Z", "source": "window", "address": "a.example", "links": []})"
      "\n");
  // An empty object must not leave a comma behind the source.
  EXPECT_EQ(HistoryLine("{}", "t", "cli"), "{\"time\": \"t\", \"source\": \"cli\"}\n");
}

TEST_F(HistoryTest, EntriesComeBackNewestFirstAcrossBlocks) {
  const HistoryFile history(File());
  EXPECT_EQ(Addresses(history), std::vector<std::string>{});  // no file yet: empty
  // Lines around and over the reader's block size, and CJK.
  const std::vector<std::string> addresses = {"a.example/" + std::string(70 * 1024, 'x'),
                                              "b.example/中文",
                                              "c.example/" + std::string(65535, 'y'), "d.example"};
  for (const std::string& address : addresses) ASSERT_TRUE(history.Append(Line(address), kMany));
  EXPECT_EQ(Addresses(history), (std::vector<std::string>{addresses.rbegin(), addresses.rend()}));
  // The reader stops when asked to.
  int seen = 0;
  // The callback returns true at the first entry (1 < 2) and false at the second, so two of the
  // four entries are seen. Stopping early still counts as a successful read.
  ASSERT_TRUE(history.ReadNewestFirst([&](const nlohmann::json&) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
#ifndef _WIN32
  struct stat status {};
  ASSERT_EQ(::stat(File().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(File().parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
#endif
}

TEST_F(HistoryTest, ATornLastLineIsSkippedAndCostsNoOtherEntry) {
  const HistoryFile history(File());
  ASSERT_TRUE(history.Append(Line("one.example"), kMany));
  ASSERT_TRUE(history.Append(Line("two.example"), kMany));
  {
    std::ofstream torn(File(), std::ios::binary | std::ios::app);
    // The text ends inside the address, with no closing quote, brace or line end, as a write cut
    // short would leave it. The enclosing block closes the stream, so the bytes are in the file
    // before the next read.
    torn << R"({"time": "2026-12-18T11:02:04Z", "source": "cli", "address": "torn.exa)";
  }
  EXPECT_EQ(Addresses(history), (std::vector<std::string>{"two.example", "one.example"}));
  // The new entry must not be glued to the torn text: on one line the two would not parse, and
  // three.example would be lost as well.
  ASSERT_TRUE(history.Append(Line("three.example"), kMany));
  EXPECT_EQ(Addresses(history),
            (std::vector<std::string>{"three.example", "two.example", "one.example"}));
}

TEST_F(HistoryTest, PastMaxEntriesTheOldestAreDropped) {
  const HistoryFile history(File());
  // With a limit of 3, seven appends leave 5, 6 and 7.
  for (int i = 1; i <= 7; ++i) ASSERT_TRUE(history.Append(Line(std::to_string(i)), 3));
  EXPECT_EQ(Addresses(history), (std::vector<std::string>{"7", "6", "5"}));
  EXPECT_FALSE(std::filesystem::exists(File().string() + ".new"));
}

TEST_F(HistoryTest, TwoWritersAtOnceLoseNothingAndInterleaveNoBytes) {
  constexpr int kEach = 500;
  const std::string padding(3000, 'p');  // lines longer than a pipe's atomic write
  std::vector<std::thread> writers;
  for (const char* who : {"a", "b"}) {
    // `who` is captured by value because the loop variable is gone before the thread ends; what is
    // captured by reference lives until the joins below.
    writers.emplace_back([&, who] {
      const HistoryFile history(File());  // each with its own lock handle
      for (int i = 0; i < kEach; ++i) {
        // A failed ASSERT leaves only this thread's lambda; the missing lines then also show in
        // the final count.
        ASSERT_TRUE(history.Append(Line(std::string(who) + std::to_string(i) + padding), kMany));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  std::ifstream in(File(), std::ios::binary);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    // With exceptions turned off, parse returns a discarded value for a bad line, which is what
    // mixed bytes from two writers would give.
    ASSERT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << lines;
  }
  EXPECT_EQ(lines, 2 * kEach);
}

TEST_F(HistoryTest, RewriteUpdatesEveryEntryAndClearEmpties) {
  const HistoryFile history(File());
  ASSERT_TRUE(history.Append(Line("one.example"), kMany));
  ASSERT_TRUE(history.Append(Line("two.example"), kMany));
  { std::ofstream(File(), std::ios::app) << "torn"; }
  ASSERT_TRUE(
      history.Rewrite([](nlohmann::json& entry) { entry["rechecked"] = "2026-12-19T00:00:00Z"; }));
  int rechecked = 0;
  ASSERT_TRUE(history.ReadNewestFirst([&](const nlohmann::json& entry) {
    rechecked += entry.contains("rechecked");
    return true;
  }));
  // Two, not three: the torn text is not an entry.
  EXPECT_EQ(rechecked, 2);
  ASSERT_TRUE(history.Clear());
  EXPECT_EQ(Addresses(history), std::vector<std::string>{});
  // Clear keeps the file and empties it; file_size would throw if the file were gone.
  EXPECT_EQ(std::filesystem::file_size(File()), 0u);
}

TEST_F(HistoryTest, AHistoryThatCannotBeWrittenIsAnError) {
  std::filesystem::create_directories(folder_);
  // A plain file takes the folder's name, so the folder cannot be created, whatever rights the
  // user running the test has.
  std::ofstream(folder_ / "state") << "a file where the folder should be";
  const auto appended = HistoryFile(File()).Append(Line("one.example"), kMany);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, HistoryErrorKind::kCannotWrite);
  EXPECT_NE(appended.error().message.find("history.jsonl"), std::string::npos)
      << appended.error().message;
}

TEST(HistorySearch, MatchesAddressOrLinkInEitherCaseAndFiltersByDay) {
  const nlohmann::json entry = nlohmann::json::parse(
      R"({"time": "2026-12-18T11:02:03Z", "address": "Example.COM/中文",
          "links": [{"service": 1, "name": "isgd", "link": "https://is.gd/AbC"}]})");
  // "is.gd/abc" matches the link despite its capitals, while "isgd" occurs only as the service's
  // name, which is not searched. Empty text matches.
  const struct {
    std::string_view text;
    bool matches;
  } cases[] = {{"", true},          {"example.com", true}, {"中文", true},
               {"is.gd/abc", true}, {"isgd", false},       {"v.gd", false}};
  for (const auto& c : cases) EXPECT_EQ(HistoryMatches(entry, c.text), c.matches) << c.text;
  EXPECT_TRUE(HistorySince(entry, ""));
  // The given day itself is included; the day after the entry's is the first to shut it out.
  EXPECT_TRUE(HistorySince(entry, "2026-12-18"));
  EXPECT_TRUE(HistorySince(entry, "2026-01-31"));
  EXPECT_FALSE(HistorySince(entry, "2026-12-19"));
}

TEST(HistoryCsv, QuotesWhatNeedsItAndEndsRowsWithCrLf) {
  const nlohmann::json entry = nlohmann::json::parse(
      R"({"time": "2026-12-18T11:02:03Z", "address": "a.example/?q=1,2&s=\"x\"\nnext",
          "links": [{"service": 1, "name": "is,gd", "link": "https://is.gd/a", "verified": true},
                    {"service": 7, "name": "", "link": "https://v.gd/中", "verified": false},
                    {"service": 3, "name": "da.gd", "link": "https://da.gd/c"}]})");
  EXPECT_EQ(HistoryCsvHead(), "\xEF\xBB\xBFtime,address,service,link,verified\r\n");
  // One row per link, with time and address repeated. The address is quoted for its comma, quotes
  // and line break, and its inner quotes are doubled. An empty name falls back to the service
  // number, here 7, and a link without "verified" leaves the last column empty.
  EXPECT_EQ(
      HistoryCsvRows(entry),
      "2026-12-18T11:02:03Z,\"a.example/?q=1,2&s=\"\"x\"\"\nnext\",\"is,gd\",https://is.gd/"
      "a,yes\r\n"
      "2026-12-18T11:02:03Z,\"a.example/?q=1,2&s=\"\"x\"\"\nnext\",7,https://v.gd/中,no\r\n"
      "2026-12-18T11:02:03Z,\"a.example/?q=1,2&s=\"\"x\"\"\nnext\",da.gd,https://da.gd/c,\r\n");
}

}  // namespace
}  // namespace brevimo
