// A key from [secrets] never shows in the window: not in the output box, the no-link message,
// the "left out" message or a settings error, even where a service echoes it back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scripted_server.h"
#include "window/presenter.h"
#include "window/scripted_waiter.h"

namespace brevimo::window {
namespace {

constexpr std::string_view kKey = "s3cr3t-VALUE";

class Window final : public MainView {
 public:
  std::string ReadInputBox() override { return "example.com/a"; }
  void ClearOutputBox() override { shown.emplace_back(); }
  void AppendToOutputBox(std::string_view text) override { shown.back().append(text); }
  void ShowMessage(const std::string& text, bool) override { shown.push_back(text); }
  void ShowBusyCursor(bool) override {}
  bool OpenUrl(const std::string&) override { return true; }
  void ShowProgress(int, int) override {}
  void CopyText(const std::string& text) override { shown.push_back(text); }
  void ShowCopiedNote() override {}
  void ShowQrWindow(const std::string& link, const QrModules&) override { shown.push_back(link); }
  void ShowHistoryWindow() override {}

  std::vector<std::string> shown;  // every text the window was given
};

TEST(KeyedWindow, KeysNeverShowInTheWindow) {
  const std::string key(kKey);
  // /new answers a link to this server's /l, whose check leads elsewhere, to a Location that
  // holds the key; /slow is rate limited with the key as its wait; /moved redirects to a
  // scheme that is not followed.
  test::ScriptedServer server{[&key](test::ScriptedConnection& c) {
    const std::string& line = c.request().requestLine;
    if (line.find(" /new") != std::string::npos) {
      c.Send(test::CannedResponse(200, "Content-Type: text/plain\r\n",
                                  "http://" + c.request().Header("Host") + "/l"));
    } else if (line.find(" /l") != std::string::npos) {
      c.Send(
          test::CannedResponse(301, "Location: http://elsewhere.example/?k=" + key + "\r\n", ""));
    } else if (line.find(" /slow") != std::string::npos) {
      c.Send(test::CannedResponse(429, "Retry-After: " + key + "\r\n", "slow down " + key));
    } else {
      c.Send(test::CannedResponse(302, "Location: ftp://" + key + "/\r\n", ""));
    }
  }};
  ASSERT_TRUE(server.ok());
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string services =
      "[service.new]\nurl = " + base + "/new?k={secret:K}&u={url}\n" +
      "[service.slow]\nmethod = POST\nurl = " + base + "/slow\n" +
      "header = Authorization: Bearer {secret:K}\ncontentType = application/json\n" +
      "body = {\"url\": \"{url}\", \"key\": \"{secret:K}\"}\n" + "[service.moved]\nurl = " + base +
      "/moved?k={secret:K}\n";
  const struct {
    const char* name;
    std::string ask;
    std::string secrets;
    std::string_view shows;  // where the key would be, what the window shows instead
  } cases[] = {
      {"a link left out", "new slow", "[secrets]\nK = " + key + "\n", "?k={secret:K}"},
      {"no link at all", "slow moved", "[secrets]\nK = " + key + "\n", "重定向被拒绝：1 个"},
      {"a settings error", "new", "[secrets]\nK = " + key + "\x01\n", "[secrets] K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsLoad load =
        ParseSettings(services + "[services]\nask = " + c.ask + "\n" + c.secrets, "keyed.ini");
    Window window;
    ScriptedWaiter waiter;
    MainPresenter presenter(window, waiter, load ? *load : BuiltInSettings(), "\n");
    // What the history keeps of the run is read back with what the window showed.
    const std::filesystem::path history =
        std::filesystem::temp_directory_path() / "brevimo-keyed-window-history.jsonl";
    std::filesystem::remove(history);
    presenter.SetHistoryPath(history);
    // The window's own waiter keeps its events flowing; this thread has none, so the run's
    // requests are driven the command line's way.
    presenter.SetRunFunction(
        [](const Catalogue& catalogue, WindowOperations& ops, const RunOptions& options) {
          BlockingWaiter blocking;
          RunOptions driven = options;
          driven.waiter = &blocking;
          return RunShortening(catalogue, ops, driven);
        });
    if (!load) {
      presenter.ShowSettingsError(load.error());
    } else {
      presenter.OnGenerateClicked();
    }
    std::string all;
    for (const std::string& text : window.shown) all += text + "\n";
    std::ifstream recorded(history, std::ios::binary);
    const std::string kept(std::istreambuf_iterator<char>(recorded), {});
    EXPECT_EQ(kept.empty(), !load) << "a run is recorded";
    all += kept;
    recorded.close();
    std::filesystem::remove(history);
    EXPECT_EQ(all.find(key), std::string::npos) << all;
    EXPECT_NE(all.find(c.shows), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace brevimo::window
