// The history window's shared part: the list read from a history file (rows, cells, torn
// lines, the search), the runs a window records, and the window's actions through its presenter.
#include "window/history_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "window/presenter.h"
#include "window/recording_view.h"
#include "window/scripted_waiter.h"

namespace brevimo::window {
namespace {

// `address` goes through the JSON library's dump, so quotes and non-ASCII text in it are escaped
// correctly, while `links` is pasted in raw and must be valid JSON objects joined by commas, or
// empty. The fixed failure puts the words "timed out" into each entry, which the search test
// relies on.
std::string Entry(const std::string& time, const std::string& address, const std::string& links) {
  return HistoryLine(
      R"({"address": )" + nlohmann::json(address).dump() + R"(, "links": [)" + links +
          R"(], "failures": [{"service": 9, "reason": "timed out", "name": "slow"}]})",
      time, "cli");
}

// Three entries, oldest first, then a line a crash cut short.
const std::vector<std::string> kFixture = {
    Entry(
        "2026-12-01T08:00:00Z", "https://example.com/a,b?q=\"x\"",
        R"({"service": 1, "link": "https://is.gd/Ab", "name": "isgd", "verified": true}, )"
        R"({"service": 3, "link": "https://v.gd/Cd?x=1&y=2", "verified": false, "check": "preview page"})"),
    Entry("2026-12-02T08:00:00Z", "https://example.com/nothing", ""),
    Entry("2026-12-03T08:00:00Z", "https://例子.测试/路径",
          R"({"service": 2, "link": "https://da.gd/中文", "name": "dagd"})"),
};

// Gives each test a folder of its own, named after the test, so that no test sees another's
// history file.
class HistoryWindowTest : public ::testing::Test {
 protected:
  // The folder is removed before it is created because a run that crashed skips TearDown and
  // leaves its files behind.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("brevimo-history-window-test-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path File() const { return folder_ / "history.jsonl"; }

  // The lines are written with no separator, so each must bring its own line end, and binary mode
  // keeps those bytes as they are on Windows. The last piece stops inside a string with no closing
  // brace or line end; the list must skip it and still count three entries.
  void WriteFixture() const {
    std::ofstream out(File(), std::ios::binary);
    for (const std::string& line : kFixture) out << line;
    out << R"({"time": "2026-12-04T08:00:00Z", "source": "cli", "address": "https://torn)";
  }

  // Reads the list cell by cell, as a view would, so a comparison covers row order, column order
  // and blank cells at once.
  std::vector<std::vector<std::string>> Rows(const HistoryList& list) const {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t row = 0; row < list.RowCount(); ++row) {
      rows.push_back({});
      for (int column = 0; column < kHistoryColumnCount; ++column) {
        rows.back().push_back(list.Cell(row, static_cast<HistoryColumn>(column)));
      }
    }
    return rows;
  }

  std::filesystem::path folder_;
};

TEST_F(HistoryWindowTest, RowsAreLinksOfEntriesNewestFirst) {
  WriteFixture();
  HistoryList list;
  ASSERT_TRUE(list.Load(HistoryFile(File())));
  EXPECT_EQ(list.TotalEntries(), 3u);
  EXPECT_EQ(list.ShownEntries(), 3u);
  // The expected times come from the same conversion the list uses, so the test holds in whatever
  // time zone it runs.
  const std::string t1 = LocalTimeText("2026-12-01T08:00:00Z");
  const std::string t2 = LocalTimeText("2026-12-02T08:00:00Z");
  const std::string t3 = LocalTimeText("2026-12-03T08:00:00Z");
  const std::vector<std::vector<std::string>> expected = {
      {t3, "https://例子.测试/路径", "dagd", "https://da.gd/中文", ""},
      {t2, "https://example.com/nothing", "", "", ""},
      {t1, "https://example.com/a,b?q=\"x\"", "isgd", "https://is.gd/Ab", "已验证"},
      {"", "", "3", "https://v.gd/Cd?x=1&y=2", "未通过"},
  };
  // Three entries give four rows: one link, none, then two. An entry without links still takes a
  // row. The second link of an entry leaves time and address blank, a link without a name shows
  // its service number ("3"), and the last cell stays empty when "verified" is absent.
  EXPECT_EQ(Rows(list), expected);
  EXPECT_EQ(list.LinkAt(0), "https://da.gd/中文");
  EXPECT_EQ(list.LinkAt(1), std::nullopt);
  EXPECT_EQ(list.LinkAt(3), "https://v.gd/Cd?x=1&y=2");
  // Row 2 is the first link of the oldest entry and row 3 its second, so only row 2 starts an
  // entry.
  EXPECT_TRUE(list.StartsEntry(2));
  EXPECT_FALSE(list.StartsEntry(3));
}

// The search looks in addresses and links only (ASCII letters in either case), as --search does.
TEST_F(HistoryWindowTest, TheSearchKeepsWholeEntries) {
  WriteFixture();
  HistoryList list;
  ASSERT_TRUE(list.Load(HistoryFile(File())));
  struct Case {
    const char* text;
    std::size_t entries, rows;
  };
  // A match keeps the entry with its other links: "IS.GD/ab" fits one link of the oldest entry,
  // yet both its rows stay. "example.com" keeps two entries with 2 + 1 rows. "timed out" and
  // "isgd" occur only in a failure reason and a service name, so they find nothing.
  for (const Case& c : {Case{"", 3, 4}, Case{"IS.GD/ab", 1, 2}, Case{"例子", 1, 1},
                        Case{"&y=2", 1, 2}, Case{"example.com", 2, 3}, Case{"timed out", 0, 0},
                        Case{"isgd", 0, 0}, Case{"中文", 1, 1}}) {
    // Each filter replaces the one before instead of narrowing it: "中文" finds its entry right
    // after "isgd" found none.
    list.Filter(c.text);
    EXPECT_EQ(list.ShownEntries(), c.entries) << c.text;
    EXPECT_EQ(list.RowCount(), c.rows) << c.text;
    EXPECT_EQ(list.TotalEntries(), 3u);
  }
  // Read again, the list keeps its search.
  list.Filter("V.GD");
  ASSERT_TRUE(list.Load(HistoryFile(File())));
  EXPECT_EQ(list.FilterText(), "V.GD");
  EXPECT_EQ(list.RowCount(), 2u);
}

// A missing file counts as a successful load of nothing, since no run may have been recorded yet.
// A failed load must leave the earlier rows in place.
TEST_F(HistoryWindowTest, AMissingFileIsEmptyAndAnUnreadableOneKeepsTheList) {
  HistoryList list;
  ASSERT_TRUE(list.Load(HistoryFile(File())));
  EXPECT_EQ(list.RowCount(), 0u);
  WriteFixture();
  ASSERT_TRUE(list.Load(HistoryFile(File())));
  const auto failed = list.Load(HistoryFile(folder_));  // a folder, not a file
  ASSERT_FALSE(failed);
  EXPECT_EQ(list.RowCount(), 4u);
}

// POSIX zone strings count hours west of UTC as positive, so "CST-8" is eight hours ahead:
// 20:02:03 on the 18th becomes 04:02:03 on the 19th. The zone stays set for the rest of the
// process.
TEST(HistoryTexts, TimesAndCounts) {
#ifdef _WIN32
  _putenv_s("TZ", "CST-8");
  _tzset();
#else
  setenv("TZ", "CST-8", 1);
  tzset();
#endif
  EXPECT_EQ(LocalTimeText("2026-12-18T20:02:03Z"), "2026-12-19 04:02:03");
  // Text that is not a valid UTC time comes back unchanged: empty, without T and Z, month 13,
  // without Z.
  for (const char* odd :
       {"", "2026-12-18 20:02:03", "2026-13-18T20:02:03Z", "2026-12-18T20:02:03"}) {
    EXPECT_EQ(LocalTimeText(odd), odd);
  }
  EXPECT_EQ(HistoryCountText(3, 3, false), "共 3 条记录");
  EXPECT_EQ(HistoryCountText(0, 3, true), "找到 0 条，共 3 条记录");
}

// Stands in for the history window: it records what the presenter tells it and gives answers set
// beforehand. By default the user says no to a question and cancels the file dialog.
class FakeHistoryView final : public HistoryView {
 public:
  void RowsChanged() override { ++rowsChanged; }
  bool AskYesNo(const std::string& question) override {
    questions.push_back(question);
    return yes;
  }
  std::optional<std::filesystem::path> AskCsvFile(const std::string& name) override {
    suggested = name;
    return csvFile;
  }
  void ShowMessage(const std::string& text, bool warning) override {
    messages.push_back({text, warning});
  }

  int rowsChanged = 0;
  std::vector<std::string> questions;
  bool yes = false;
  std::string suggested;
  std::optional<std::filesystem::path> csvFile;
  std::vector<Message> messages;
};

class HistoryPresenterTest : public HistoryWindowTest {
 protected:
  // The base must run first, because File() is built from the folder it sets.
  void SetUp() override {
    HistoryWindowTest::SetUp();
    main_.SetHistoryPath(File());
  }

  // A run function reporting a link of `service` and one failure, as a real run does.
  void RunReporting(const std::string& link) {
    // The link is captured by value because the function is kept and called after RunReporting has
    // returned. A run sends its link two ways: to the output box as a line, and to the observer as
    // a report, from which the history entry is made.
    main_.SetRunFunction(
        [link](const Catalogue&, WindowOperations& window, const RunOptions& options) {
          ServiceReport found;
          found.service = 1;
          found.name = "isgd";
          found.outcome = ServiceOutcome::LineAppended;
          found.line = link + "\r\n";
          found.lineEncoding = Encoding::kUtf8;
          ServiceReport failed;
          failed.service = 2;
          failed.name = "vgd";
          failed.outcome = ServiceOutcome::RequestFailed;
          failed.failure = FailureKind::kTimedOut;
          window.ClearOutputBox();
          window.AppendLine(found.line, Encoding::kUtf8);
          options.observer->ServiceFinished(found);
          options.observer->ServiceFinished(failed);
          return 1;
        });
  }

  // Order matters here: members are built from top to bottom, and each presenter takes references
  // to members above it.
  RecordingView mainView_;
  ScriptedWaiter waiter_;
  MainPresenter main_{mainView_, waiter_, BuiltInSettings(), "\r\n"};
  FakeHistoryView view_;
  HistoryPresenter presenter_{view_, main_, "\r\n"};
};

TEST_F(HistoryPresenterTest, AWindowRunIsRecordedAndAnOpenHistoryShowsIt) {
  RunReporting("https://is.gd/新");
  mainView_.input = "  https://example.com/长  ";
  main_.OnGenerateClicked();
  EXPECT_EQ(mainView_.historyRecorded, 1);
  std::vector<nlohmann::json> entries;
  ASSERT_TRUE(HistoryFile(File()).ReadNewestFirst([&](const nlohmann::json& entry) {
    entries.push_back(entry);
    return true;
  }));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["source"], "window");
  // The blanks typed around the address are not recorded.
  EXPECT_EQ(entries[0]["address"], "https://example.com/长");
  EXPECT_EQ(
      entries[0]["links"],
      nlohmann::json::parse(R"([{"service": 1, "link": "https://is.gd/新", "name": "isgd"}])"));
  EXPECT_EQ(entries[0]["failures"][0]["name"], "vgd");
  EXPECT_EQ(entries[0]["failures"][0]["reason"], FailureText(FailureKind::kTimedOut, {}));

  presenter_.Reload();
  EXPECT_EQ(view_.rowsChanged, 1);
  EXPECT_EQ(presenter_.List().LinkAt(0), "https://is.gd/新");
  EXPECT_TRUE(mainView_.messages.empty());
  main_.OnHistoryClicked();
  EXPECT_EQ(mainView_.historyWindows, 1);

  // With the window open, each recorded run shows first at once, if the search keeps it.
  presenter_.OnSearchChanged("IS.GD");
  RunReporting("https://is.gd/second");
  main_.OnGenerateClicked();
  presenter_.OnRunRecorded();
  RunReporting("https://v.gd/third");
  main_.OnGenerateClicked();
  presenter_.OnRunRecorded();
  EXPECT_EQ(presenter_.List().TotalEntries(), 3u);
  EXPECT_EQ(presenter_.List().RowCount(), 2u);
  EXPECT_EQ(presenter_.List().LinkAt(0), "https://is.gd/second");
  // One change each for the reload, the new search and the two recorded runs, including the run
  // whose v.gd link the search hides.
  EXPECT_EQ(view_.rowsChanged, 4);
  presenter_.OnSearchChanged("");
  EXPECT_EQ(presenter_.List().LinkAt(0), "https://v.gd/third");
}

// A history that cannot be written is told once; the links still show and nothing else changes.
// With keep = no nothing is written at all.
TEST_F(HistoryPresenterTest, AnUnwritableHistoryIsToldOnceAndKeepNoWritesNothing) {
  // A regular file used as a parent folder makes the history path impossible to create.
  std::ofstream(folder_ / "file") << "x";
  main_.SetHistoryPath(folder_ / "file" / "history.jsonl");
  RunReporting("https://is.gd/a");
  main_.OnGenerateClicked();
  main_.OnGenerateClicked();
  EXPECT_EQ(mainView_.output, "https://is.gd/a\r\n");
  ASSERT_EQ(mainView_.messages.size(), 1u);
  EXPECT_TRUE(mainView_.messages[0].warning);
  // Only the start of the message is compared, up to the line break; the detail after it is left
  // open.
  EXPECT_EQ(mainView_.messages[0].text.rfind(std::string(kHistoryUnwritable) + "\r\n", 0), 0u);
  EXPECT_EQ(mainView_.historyRecorded, 0);

  Settings settings = BuiltInSettings();
  settings.historyKeep = false;
  MainPresenter keepNo(mainView_, waiter_, settings, "\r\n");
  keepNo.SetHistoryPath(File());
  keepNo.SetRunFunction([](const Catalogue&, WindowOperations&, const RunOptions& options) {
    // Something is reported, so the missing file afterwards is due to the setting and not to an
    // empty run.
    options.observer->ServiceFinished(ServiceReport{});
    return 0;
  });
  mainView_.input = "https://example.com/";
  keepNo.OnGenerateClicked();
  EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(HistoryPresenterTest, LinkActionsWorkOnTheRowsLink) {
  WriteFixture();
  presenter_.Reload();
  // Rows after the reload: 0 is da.gd, 1 has no link, 2 is is.gd, 3 is v.gd. Actions on row 1 and
  // on row 99, past the end, must do nothing.
  presenter_.OnRowDoubleClicked(2);
  presenter_.OnRowDoubleClicked(1);  // an entry without links
  presenter_.OnRowDoubleClicked(99);
  presenter_.OnLinkAction(LinkAction::kCopyLink, 3);
  presenter_.OnLinkAction(LinkAction::kOpenLink, 0);
  presenter_.OnLinkAction(LinkAction::kShowQr, 3);
  presenter_.OnLinkAction(LinkAction::kShowQr, 1);
  EXPECT_EQ(mainView_.copied,
            (std::vector<std::string>{"https://is.gd/Ab", "https://v.gd/Cd?x=1&y=2"}));
  EXPECT_EQ(mainView_.copiedNotes, 1);
  EXPECT_EQ(mainView_.opened, std::vector<std::string>{"https://da.gd/中文"});
  EXPECT_EQ(mainView_.qrLinks, std::vector<std::string>{"https://v.gd/Cd?x=1&y=2"});
}

TEST_F(HistoryPresenterTest, ExportWritesTheEntriesShownAsCsv) {
  WriteFixture();
  presenter_.Reload();
  presenter_.OnExportClicked();  // cancelled: nothing written
  EXPECT_EQ(view_.suggested, kCsvFileName);

  view_.csvFile = folder_ / u8"导出.csv";
  presenter_.OnSearchChanged("example.com/a");
  presenter_.OnExportClicked();
  std::ifstream in(*view_.csvFile, std::ios::binary);
  const std::string csv(std::istreambuf_iterator<char>(in), {});
  nlohmann::json first = nlohmann::json::parse(kFixture[0]);
  // The search leaves only the oldest entry, as "example.com/nothing" does not contain
  // "example.com/a". The file must be the head followed by that entry's rows, byte for byte.
  EXPECT_EQ(csv, HistoryCsvHead() + HistoryCsvRows(first));
  EXPECT_TRUE(view_.messages.empty());

  // The export does not create a missing folder; it fails with a single warning.
  view_.csvFile = folder_ / "no-such-folder" / "a.csv";
  presenter_.OnExportClicked();
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_TRUE(view_.messages[0].warning);
  EXPECT_EQ(view_.messages[0].text.rfind(std::string(kExportFailed) + "\r\n", 0), 0u);
}

TEST_F(HistoryPresenterTest, ClearingAsksFirst) {
  WriteFixture();
  presenter_.Reload();
  presenter_.OnClearClicked();
  EXPECT_EQ(view_.questions, std::vector<std::string>{std::string(kClearHistoryQuestion)});
  EXPECT_EQ(presenter_.List().TotalEntries(), 3u);
  EXPECT_GT(std::filesystem::file_size(File()), 0u);

  view_.yes = true;
  presenter_.OnClearClicked();
  EXPECT_EQ(presenter_.List().TotalEntries(), 0u);
  // Clearing empties the file but keeps it; file_size would throw if it were gone.
  EXPECT_EQ(std::filesystem::file_size(File()), 0u);
  // One change for the reload and one for the confirmed clearing; the refused one reports none.
  EXPECT_EQ(view_.rowsChanged, 2);
  EXPECT_TRUE(view_.messages.empty());
}

}  // namespace
}  // namespace brevimo::window
