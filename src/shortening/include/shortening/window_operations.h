// The three operations through which a shortening run touches its window. The input box's text
// is read as UTF-8, so that every character the user typed reaches the services; the output
// box's texts are code page 936. The window, the command line and tests each supply their own.
#pragma once

#include <string>
#include <string_view>

namespace brevimo {

class WindowOperations {
 public:
  virtual ~WindowOperations() = default;
  // A fresh copy of the input box's current text in UTF-8, otherwise unaltered.
  virtual std::string ReadInputBox() = 0;
  // The output box's content becomes empty, in one step.
  virtual void ClearOutputBox() = 0;
  // `text` is added at the end of the output box's content.
  virtual void AppendToOutputBox(std::string_view text) = 0;
};

}  // namespace brevimo
