// What brevimo-cli writes: standard output written safely, the window a run writes through (text
// and raw), the observer that keeps each service's outcome (JSON, --verbose, the progress display)
// and the messages made from it.
#pragma once

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/qr_files.h"
#include "options.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/run_object.h"
#include "shortening/shortening_run.h"
#include "shortening/window_operations.h"

namespace brevimo::cli {

// Standard output, written piece by piece and flushed at once; after the first failed write it
// takes nothing more and keeps the reason.
class Output {
 public:
  explicit Output(std::ostream& out) : out_(out) {}

  bool failed() const { return failed_; }
  int errorNumber() const { return errorNumber_; }
  std::ostream& stream() { return out_; }

  void Write(std::string_view bytes) {
    Put(bytes);
    Flush();
  }
  // Hands the bytes to the stream's buffer, for a later Flush.
  void Put(std::string_view bytes) {
    if (failed_) return;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Flushes what stream() took and notes a failure.
  void Flush() {
    if (failed_) return;
    errno = 0;
    out_.flush();
    if (!out_) {
      failed_ = true;
      errorNumber_ = errno;
    }
  }

 private:
  std::ostream& out_;
  bool failed_ = false;
  int errorNumber_ = 0;
};

inline constexpr const char* kWriteFailed = "cannot write to standard output";

// Writes "brevimo-cli: WHAT: the system's reason" and returns the status of an I/O error.
int IoError(std::ostream& err, const char* what, int errorNumber);

// Writes `text` to standard output; 0, or 3 with a message when the write failed.
int WriteAll(Output& out, std::ostream& err, const std::string& text);

// The window of a command-line run: the input box holds the address; the output box is
// standard output, each appended line written out at once (text and raw; JSON is made from the
// run's reports).
// `beforeWrite` runs before each line goes out: it wipes the progress display, which may share
// the terminal with standard output. With `qr` (text output) each line is followed by its link's
// QR code in half blocks, or by one line saying why the link has none.
class StreamWindow final : public WindowOperations {
 public:
  StreamWindow(const std::string& input, OutputMode mode, bool terminal, bool qr, Output& out,
               std::function<void()> beforeWrite)
      : input_(input),
        mode_(mode),
        terminal_(terminal),
        qr_(qr),
        out_(out),
        beforeWrite_(std::move(beforeWrite)) {}
  std::string ReadInputBox() override { return input_; }
  void ClearOutputBox() override {}
  void AppendToOutputBox(std::string_view text) override;
  // Raw output is code page 936; text output UTF-8, each converted from the other at most once.
  void AppendLine(std::string_view text, Encoding encoding) override;

 private:
  const std::string& input_;
  OutputMode mode_;
  bool terminal_;
  bool qr_;
  Output& out_;
  std::function<void()> beforeWrite_;
};

using Failure = RunFailure;

// Where the QR code files of one address go: the folder of --qr-dir and the address's number.
struct QrTarget {
  QrFolder* folder = nullptr;  // nullptr: no files
  int address = 0;             // from 1
};

// Keeps each failed service's reason, and the links when `keepLinks` (JSON output); writes the
// outcomes (--verbose) and the progress display to stderr. With a QR target each link's code is
// written as a file as the link comes (its path kept with the link); a link too long for a code
// gets a message on stderr.
class CliObserver final : public RunObserver {
 public:
  CliObserver(const Catalogue& catalogue, std::ostream& err, bool verbose, bool progress,
              bool keepLinks, QrTarget qr = {})
      : catalogue_(catalogue),
        err_(err),
        verbose_(verbose),
        progress_(progress),
        keepLinks_(keepLinks),
        qr_(qr) {}

  void ServiceStarted(int service) override;
  void ServiceFinished(const ServiceReport& report) override;
  // Wipes the progress display (until the next service starts).
  void EndRun();

  std::vector<ServiceReport>& links() { return links_; }
  // The QR code file of each of links(), as UTF-8; empty for a link without one.
  const std::vector<std::string>& qrFiles() const { return qrFiles_; }
  const std::vector<Failure>& failures() const { return failures_; }

 private:
  const Catalogue& catalogue_;
  std::ostream& err_;
  bool verbose_;
  bool progress_;
  bool keepLinks_;
  QrTarget qr_;
  std::vector<ServiceReport> links_;
  std::vector<std::string> qrFiles_;
  std::vector<Failure> failures_;
};

// "7 timed out, 5 connect refused": the kinds of failure counted, the most frequent first.
std::string CountedReasons(const std::vector<Failure>& failures);

// The address's JSON object, without a line end: its links (taken out of the observer, which no
// longer holds them), each with its QR code file ("qr") if one was written, and its failures.
void WriteJson(std::ostream& stream, const std::string& address, CliObserver& observer);

// The link of a report that gave one, as UTF-8 without its line end (not escaped).
std::string LinkText(const ServiceReport& report);

// "# settings: PATH" (or "# settings: built-in"), then "3  example  POST
// https://sho.rt.example/api?u={url}": one line per service a run asks.
std::string ServiceList(const SettingsSource& source, const Catalogue& catalogue);

}  // namespace brevimo::cli
