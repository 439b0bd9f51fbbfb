// A window held in two strings, for tests and benchmarks: the input box is `input` (read as it is
// at each read), the output box is `output` (cleared and appended to), and every operation is
// counted, so a caller can tell how often the run read, cleared and appended. Link
// brevimo_test_windows to use it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "shortening/window_operations.h"

namespace brevimo {

class StringWindow final : public WindowOperations {
 public:
  StringWindow() = default;
  explicit StringWindow(std::string inputText) : input(std::move(inputText)) {}

  std::string ReadInputBox() override {
    ++reads;
    return input;
  }
  void ClearOutputBox() override {
    ++clears;
    output.clear();
  }
  void AppendToOutputBox(std::string_view text) override {
    ++appends;
    output.append(text);
  }

  std::string input;
  std::string output;
  int reads = 0;
  int clears = 0;
  int appends = 0;
};

}  // namespace brevimo
