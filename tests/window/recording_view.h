// A MainView that records what the presenter asks of the window, for the presenter's tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "window/presenter.h"

namespace brevimo::window {

struct Message {
  std::string text;
  bool warning = false;
  friend bool operator==(const Message&, const Message&) = default;
};

// Records what the presenter asks of the window.
class RecordingView final : public MainView {
 public:
  std::string ReadInputBox() override { return input; }
  void ClearOutputBox() override { output.clear(); }
  void AppendToOutputBox(std::string_view text) override { output += text; }
  void ShowMessage(const std::string& text, bool warning) override {
    messages.push_back({text, warning});
  }
  void ShowBusyCursor(bool busy) override { cursor.push_back(busy); }
  bool OpenUrl(const std::string& link) override {
    opened.push_back(link);
    return hasBrowser;
  }
  void ShowProgress(int done, int total) override { progress.push_back({done, total}); }
  void CopyText(const std::string& text) override { copied.push_back(text); }
  void ShowCopiedNote() override { ++copiedNotes; }
  void ShowQrWindow(const std::string& link, const QrModules& code) override {
    qrLinks.push_back(link);
    qrSizes.push_back(code.Size());
  }
  void ShowHistoryWindow() override { ++historyWindows; }
  void HistoryRecorded() override { ++historyRecorded; }

  std::string input = "example.com/a";
  std::string output;
  std::vector<Message> messages;
  std::vector<bool> cursor;  // every switch of the busy cursor, in order
  std::vector<std::string> opened;
  std::vector<std::pair<int, int>> progress;  // done, total; {0, 0} takes it away
  bool hasBrowser = true;
  std::vector<std::string> copied;
  int copiedNotes = 0;
  std::vector<std::string> qrLinks;
  std::vector<int> qrSizes;
  int historyWindows = 0;
  int historyRecorded = 0;
};

}  // namespace brevimo::window
