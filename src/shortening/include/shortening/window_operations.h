// The operations through which a shortening run touches its window. The input box's text is read
// as UTF-8, so that every character the user typed reaches the services; the output box's texts
// are code page 936. The window, the command line and tests each supply their own.
//
// The run hands each line over with AppendLine, in the encoding its link was found in (UTF-8 or
// code page 936, shortening_run.h), and the window converts it at most once, to what it shows:
// by default the line goes to AppendToOutputBox in code page 936, where a character that code
// page lacks becomes "?"; a window that shows Unicode (the Qt and Win32 windows, the command
// line's text output) takes a UTF-8 line as it is, so that such characters show.
#pragma once

#include <string>
#include <string_view>

#include "text/codepage.h"

namespace brevimo {

class WindowOperations {
 public:
  virtual ~WindowOperations() = default;
  // A fresh copy of the input box's current text in UTF-8, otherwise unaltered.
  virtual std::string ReadInputBox() = 0;
  // The output box's content becomes empty, in one step.
  virtual void ClearOutputBox() = 0;
  // `text` (code page 936) is added at the end of the output box's content.
  virtual void AppendToOutputBox(std::string_view text) = 0;
  // `text`, in `encoding`, is added at the end of the output box's content.
  virtual void AppendLine(std::string_view text, Encoding encoding) {
    if (encoding == Encoding::kCp936) {
      AppendToOutputBox(text);
    } else {
      AppendToOutputBox(Utf8ToCp936(text));
    }
  }
};

}  // namespace brevimo
