// The click flow every window shares, against a recording view and a scripted waiter: the run a
// click starts and what it is given, superseded and closed runs, the busy cursor, the no-link
// message, the support link, the output box's link actions and the settings error.
#include "window/presenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "window/recording_view.h"
#include "window/scripted_waiter.h"
#include "window/window_model.h"

namespace brevimo::window {
namespace {

using namespace std::chrono_literals;

Settings TestSettings() {
  Settings settings = BuiltInSettings();
  settings.portalHost = "portal.test";
  settings.referralCode = "r3f&x";
  settings.ask = {"12", "3"};
  settings.tlsCaPem = "-----BEGIN CERTIFICATE-----\n";
  settings.proxy = "http://proxy.test:3128";
  return settings;
}

class PresenterTest : public ::testing::Test {
 protected:
  RecordingView view_;
  ScriptedWaiter waiter_;
  MainPresenter presenter_{view_, waiter_, TestSettings(), "\r\n"};
  // Runs here are not recorded: the history's own tests record them.
  PresenterTest() { presenter_.SetHistoryPath({}); }
};

TEST_F(PresenterTest, AClickRunsOnTheSettingsCatalogueThroughTheWindow) {
  HttpLimits limits;
  limits.waitLimit = 1234ms;
  presenter_.SetHttpLimits(limits);
  int runs = 0;
  presenter_.SetRunFunction(
      [&](const Catalogue& catalogue, WindowOperations& ops, const RunOptions& options) {
        ++runs;
        EXPECT_EQ(catalogue.size(), 2u);
        if (catalogue.size() == 2) {
          EXPECT_EQ(catalogue[0].name, "12");
          EXPECT_EQ(catalogue[1].name, "3");
        }
        EXPECT_EQ(&ops, &view_);
        EXPECT_EQ(options.waiter, &waiter_);
        EXPECT_EQ(options.limits.waitLimit, 1234ms);
        EXPECT_EQ(options.extraCaPem, TestSettings().tlsCaPem);
        EXPECT_EQ(options.proxy, TestSettings().proxy);
        EXPECT_NE(options.observer, nullptr);
        EXPECT_FALSE(options.stopRequested());
        EXPECT_EQ(presenter_.RunsInProgress(), 1);
        EXPECT_TRUE(presenter_.Busy());
        EXPECT_EQ(view_.cursor, std::vector<bool>{true});
        ops.ClearOutputBox();
        ops.AppendToOutputBox(ops.ReadInputBox() + "\r\n");
        return 1;
      });
  view_.output = "old\r\n";
  presenter_.OnGenerateClicked();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(view_.output, "example.com/a\r\n");
  EXPECT_EQ(view_.cursor, (std::vector<bool>{true, false}));
  EXPECT_EQ(presenter_.RunsInProgress(), 0);
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ(presenter_.CurrentSettings().portalHost, "portal.test");
}

// brevimo --config FILE: that file's settings, and an error when it is missing.
TEST(WindowSettings, ANamedFileIsReadAndMustExist) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / "brevimo-presenter-test-config.ini";
  std::ofstream(file) << "[services]\nask = 7 3\n";
  const SettingsLoad load = LoadWindowSettings(file);
  ASSERT_TRUE(load) << load.error();
  EXPECT_EQ(load->ask, (std::vector<std::string>{"7", "3"}));
  std::filesystem::remove(file);
  const SettingsLoad missing = LoadWindowSettings(file);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no such file"), std::string::npos) << missing.error();
}

// An input box of white space alone (ideographic spaces included) sends nothing: no run, the
// links shown stay, and the window asks for an address.
TEST_F(PresenterTest, AnEmptyAddressStartsNoRunAndKeepsTheOutputBox) {
  int runs = 0;
  presenter_.SetRunFunction([&](const Catalogue&, WindowOperations&, const RunOptions&) {
    ++runs;
    return 0;
  });
  view_.output = "http://s.example/1\r\n";
  for (const char* input : {"", " \t\r\n", "\u3000 \u3000"}) {
    view_.input = input;
    presenter_.OnGenerateClicked();
  }
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(view_.output, "http://s.example/1\r\n");
  EXPECT_TRUE(view_.cursor.empty());
  EXPECT_EQ(view_.messages, std::vector<Message>(3, Message{std::string(kEmptyAddress), false}));
  view_.input = " example.com/a ";
  presenter_.OnGenerateClicked();
  EXPECT_EQ(runs, 1);
}

// The newest run of an open window that gave no line says why, its lines joined by the view's
// separator; a superseded run never does, and a nested run does not switch the cursor again.
TEST_F(PresenterTest, OnlyTheNewestRunWithoutALineShowsTheNoLinkMessage) {
  std::vector<ServiceReport> reports(2);
  reports[0].service = 1;
  reports[1].service = 2;
  std::vector<bool> supersededStops;
  int runs = 0;
  presenter_.SetRunFunction([&](const Catalogue&, WindowOperations&, const RunOptions& options) {
    const int run = ++runs;
    for (const ServiceReport& report : reports) options.observer->ServiceFinished(report);
    if (run == 1) {
      presenter_.OnGenerateClicked();  // a click during this run's wait
      supersededStops.push_back(options.stopRequested());
    }
    return 0;
  });
  presenter_.OnGenerateClicked();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(supersededStops, std::vector<bool>{true});
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0], (Message{NoLinkText(reports, "\r\n"), false}));
  EXPECT_EQ(view_.messages[0].text.rfind(std::string(kNoLink) + "\r\n", 0), 0u);
  EXPECT_EQ(view_.cursor, (std::vector<bool>{true, false}));
  EXPECT_EQ(presenter_.RunsInProgress(), 0);

  // A run with a line says nothing.
  presenter_.SetRunFunction(
      [](const Catalogue&, WindowOperations&, const RunOptions&) { return 1; });
  presenter_.OnGenerateClicked();
  EXPECT_EQ(view_.messages.size(), 1u);
}

// Links the check left out are never dropped silently: after a run with lines, one message names
// each such service and where its link leads; after a run without, the same lines follow the
// no-link message. A run that shows every link says nothing.
TEST_F(PresenterTest, LinksLeftOutByTheCheckAreToldOnce) {
  std::vector<ServiceReport> reports(3);
  reports[0].name = "1";
  reports[0].outcome = ServiceOutcome::LineAppended;
  reports[1].name = "spoo";
  reports[1].outcome = ServiceOutcome::LinkLeftOut;
  reports[1].failure = FailureKind::kLeadsElsewhere;
  reports[1].detail.landsOn = "http://evil.example/" + std::string(300, 'x');
  reports[2].name = "3";
  reports[2].outcome = ServiceOutcome::LinkLeftOut;
  reports[2].failure = FailureKind::kLinkDoesNotAnswer;
  reports[2].detail.linkStatus = 410;
  int lines = 1;
  bool checks = false;
  presenter_.SetRunFunction([&](const Catalogue&, WindowOperations&, const RunOptions& options) {
    checks = options.checkLinks;
    for (const ServiceReport& report : reports) options.observer->ServiceFinished(report);
    return lines;
  });
  presenter_.OnGenerateClicked();
  EXPECT_TRUE(checks);  // the settings' default
  const std::string leftOut = std::string(kLeftOut) +
                              "\r\n服务 spoo：短网址指向别的网址：http://evil.example/" +
                              std::string(180, 'x') + "…\r\n服务 3：短网址打不开（HTTP 410）";
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0], (Message{leftOut, false}));

  lines = 0;
  reports.erase(reports.begin());
  presenter_.OnGenerateClicked();
  ASSERT_EQ(view_.messages.size(), 2u);
  EXPECT_EQ(view_.messages[1].text, NoLinkText(reports, "\r\n") + "\r\n" + leftOut);

  reports.resize(0);
  lines = 2;
  presenter_.OnGenerateClicked();
  EXPECT_EQ(view_.messages.size(), 2u);
}

// Progress counts the services that answered out of those asked (the settings ask two), from
// 0 when a run starts; a superseded run shows no more of it, and it goes when the newest run
// ends or the window closes.
TEST_F(PresenterTest, ProgressCountsAnsweredServicesOfTheNewestRunAndEndsWithIt) {
  using Steps = std::vector<std::pair<int, int>>;
  ServiceReport report;
  int runs = 0;
  presenter_.SetRunFunction([&](const Catalogue&, WindowOperations&, const RunOptions& options) {
    const int run = ++runs;
    options.observer->ServiceFinished(report);
    if (run == 1) {
      presenter_.OnGenerateClicked();             // a click during this run's wait
      options.observer->ServiceFinished(report);  // too late: superseded
      return 0;
    }
    options.observer->ServiceFinished(report);
    return 2;
  });
  presenter_.OnGenerateClicked();
  EXPECT_EQ(view_.progress, (Steps{{0, 2}, {1, 2}, {0, 2}, {1, 2}, {2, 2}, {0, 0}}));

  // Closing during a run takes it away once; nothing is shown after.
  view_.progress.clear();
  presenter_.SetRunFunction([&](const Catalogue&, WindowOperations&, const RunOptions& options) {
    options.observer->ServiceFinished(report);
    presenter_.Close();
    options.observer->ServiceFinished(report);
    return 0;
  });
  presenter_.OnGenerateClicked();
  presenter_.Close();
  EXPECT_EQ(view_.progress, (Steps{{0, 2}, {1, 2}, {0, 0}}));
}

// Closing during a run stops it, ends the waits and the busy cursor at once; afterwards clicks
// start nothing and no message is shown.
TEST_F(PresenterTest, ClosingStopsTheRunAndSilencesTheWindow) {
  bool waited = true;
  bool stopAfterWait = false;
  int runs = 0;
  waiter_.during = [&](Completion&) { presenter_.Close(); };
  presenter_.SetRunFunction([&](const Catalogue&, WindowOperations&, const RunOptions& options) {
    ++runs;
    Completion never;
    waited = options.waiter->Wait(never, 5s);
    stopAfterWait = options.stopRequested();
    return 0;
  });
  view_.hasBrowser = false;
  const auto start = std::chrono::steady_clock::now();
  presenter_.OnGenerateClicked();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(waited);
  EXPECT_TRUE(stopAfterWait);
  EXPECT_TRUE(presenter_.IsClosed());
  EXPECT_TRUE(waiter_.IsAbandoned());
  EXPECT_EQ(waiter_.endWaits, 1);
  EXPECT_EQ(view_.cursor, (std::vector<bool>{true, false}));
  EXPECT_EQ(presenter_.RunsInProgress(), 0);

  presenter_.OnGenerateClicked();
  presenter_.OnSupportClicked();
  presenter_.ShowSettingsError("brevimo.ini:1: unmatched '['");
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ(view_.cursor.size(), 2u);
}

TEST_F(PresenterTest, SupportLinkGoesToTheBrowserOrIntoAWarning) {
  int runs = 0;
  presenter_.SetRunFunction(
      [&](const Catalogue&, WindowOperations&, const RunOptions&) { return ++runs; });
  const std::string link = "http://portal.test/?src=lm&ls=r3f&x";
  presenter_.OnSupportClicked();
  EXPECT_EQ(view_.opened, std::vector<std::string>{link});
  EXPECT_TRUE(view_.messages.empty());

  view_.hasBrowser = false;
  presenter_.OnSupportClicked();
  EXPECT_EQ(view_.opened.size(), 2u);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0], (Message{std::string(kNoBrowser) + "\r\n" + link, true}));

  // A test's browser call stands in for the view's.
  std::vector<std::string> offered;
  presenter_.SetOpenUrl([&](const std::string& url) {
    offered.push_back(url);
    return true;
  });
  presenter_.OnSupportClicked();
  EXPECT_EQ(offered, std::vector<std::string>{link});
  EXPECT_EQ(view_.opened.size(), 2u);
  EXPECT_EQ(view_.messages.size(), 1u);

  // A browser that gave up after taking the link: the same warning.
  presenter_.OnLinkOpenFailed(link);
  ASSERT_EQ(view_.messages.size(), 2u);
  EXPECT_EQ(view_.messages[1], view_.messages[0]);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(view_.cursor.empty());
  presenter_.SetOpenUrl({});  // the view's again
  presenter_.OnSupportClicked();
  EXPECT_EQ(view_.opened.size(), 3u);
}

constexpr std::string_view kBox = "http://s.test/a\r\n  \r\nhttp://t.test/b?x=1&y=2 \r\n";

TEST_F(PresenterTest, ADoubleClickCopiesTheLinkOfItsLineOnly) {
  presenter_.OnOutputDoubleClicked(kBox, 2);
  presenter_.OnOutputDoubleClicked(kBox, 1);  // a blank line
  presenter_.OnOutputDoubleClicked(kBox, 3);  // past the last line
  EXPECT_EQ(view_.copied, std::vector<std::string>{"http://t.test/b?x=1&y=2"});
  EXPECT_EQ(view_.copiedNotes, 1);
  EXPECT_TRUE(view_.messages.empty());
}

TEST_F(PresenterTest, MenuActionsWorkOnTheLineTheyWereChosenOn) {
  presenter_.OnLinkAction(LinkAction::kCopyLink, kBox, 0);
  presenter_.OnLinkAction(LinkAction::kCopyAllLinks, kBox, 1);    // needs no link on its line
  presenter_.OnLinkAction(LinkAction::kCopyAllLinks, "\r\n", 0);  // nothing to copy
  presenter_.OnLinkAction(LinkAction::kShowQr, kBox, 2);
  presenter_.OnLinkAction(LinkAction::kShowQr, kBox, 0);  // the window follows the line
  presenter_.OnLinkAction(LinkAction::kOpenLink, kBox, 2);
  for (LinkAction action : {LinkAction::kCopyLink, LinkAction::kOpenLink, LinkAction::kShowQr}) {
    presenter_.OnLinkAction(action, kBox, 1);  // on no link: nothing
  }
  EXPECT_EQ(view_.copied, (std::vector<std::string>{"http://s.test/a",
                                                    "http://s.test/a\r\nhttp://t.test/b?x=1&y=2"}));
  EXPECT_EQ(view_.qrLinks,
            (std::vector<std::string>{"http://t.test/b?x=1&y=2", "http://s.test/a"}));
  EXPECT_EQ(view_.qrSizes, (std::vector<int>{25, 25}));
  EXPECT_EQ(view_.opened, std::vector<std::string>{"http://t.test/b?x=1&y=2"});
  EXPECT_EQ(view_.copiedNotes, 0);
  EXPECT_TRUE(view_.messages.empty());
}

TEST_F(PresenterTest, ALinkThatCannotBeOpenedOrDrawnIsAWarningWithTheReason) {
  view_.hasBrowser = false;
  presenter_.OnLinkAction(LinkAction::kOpenLink, kBox, 0);
  const std::string tooLong = "http://s.test/" + std::string(2400, 'a');
  presenter_.OnLinkAction(LinkAction::kShowQr, tooLong, 0);
  ASSERT_EQ(view_.messages.size(), 2u);
  EXPECT_EQ(view_.messages[0], (Message{std::string(kNoBrowser) + "\r\nhttp://s.test/a", true}));
  EXPECT_EQ(
      view_.messages[1],
      (Message{std::string(kNoQrCode) + "\r\n链接有 2414 字节，二维码最多容纳 2331 字节。", true}));
  EXPECT_TRUE(view_.qrLinks.empty());
}

TEST_F(PresenterTest, SavingAQrCodeWritesThePngOrWarnsNamingTheFile) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "brevimo-presenter-qr-test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / u8"二维码.png";
  std::ofstream(file) << "an older, longer file that the new one must replace entirely";
  ASSERT_TRUE(presenter_.OnSaveQr("http://s.test/a", file));
  const std::string expected = PngFile(DrawQr(*QrForLink("http://s.test/a"), 8));
  {
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
  }
  EXPECT_TRUE(view_.messages.empty());

  const std::filesystem::path missing = folder / "no-such-folder" / "a.png";
  EXPECT_FALSE(presenter_.OnSaveQr("http://s.test/a", missing));
  ASSERT_EQ(view_.messages.size(), 1u);
  const std::u8string name = missing.u8string();
  EXPECT_EQ(view_.messages[0].text,
            std::string(kSaveFailed) + "\r\n" + std::string(name.begin(), name.end()));
  std::filesystem::remove_all(folder);
}

TEST_F(PresenterTest, ASettingsErrorIsAWarningAndNoErrorNoMessage) {
  presenter_.ShowSettingsError("");
  EXPECT_TRUE(view_.messages.empty());
  presenter_.ShowSettingsError("brevimo.ini:3: unknown key 'x'");
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0],
            (Message{std::string(kSettingsError) + "\r\nbrevimo.ini:3: unknown key 'x'", true}));
}

}  // namespace
}  // namespace brevimo::window
