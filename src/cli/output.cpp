#include "output.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/cli_text.h"
#include "qr/qr_code.h"
#include "text/codepage.h"
#include "text/utf8.h"

namespace brevimo::cli {
namespace {

constexpr const char* kClearLine = "\r\033[K";

// Drops the CR of every CR LF, in place.
std::string ToLf(std::string text) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[kept++] = text[i];
  }
  text.resize(kept);
  return text;
}

// One appended piece of the output box (a line ending in CR LF, in `encoding`) as text: UTF-8
// with an LF line end; on a terminal every control byte inside is shown escaped.
std::string TextLine(std::string_view appended, Encoding encoding, bool terminal) {
  // Off a terminal the CR LF is converted with the rest and made an LF in place: a line of tens
  // of MiB is then never copied again to add its line end.
  if (!terminal) return ToLf(Encoded(appended, encoding, Encoding::kUtf8));
  const std::string_view body = WithoutLineEnd(appended);
  std::string text = encoding == Encoding::kUtf8 ? utf8::EscapeControls(body)
                                                 : utf8::EscapeControls(Cp936ToUtf8(body));
  if (body.size() != appended.size()) text += '\n';
  return text;
}

// "3", or "13 (example)" for a service whose name is not its position.
std::string ServiceLabel(int service, const std::string& name) {
  const std::string number = std::to_string(service);
  return name.empty() || name == number ? number : number + " (" + Label(name) + ")";
}

// One service's outcome for --verbose: its reason or its link, then its HTTP status.
// A shown link's check as --verbose and --json name it: "verified", "preview page", or "not
// checked (WHY)".
std::string CheckOutcomeText(const LinkCheck& check) {
  if (check.result == CheckResult::kNotChecked) return "not checked (" + check.reason + ")";
  return CheckText(check);
}

std::string Describe(const ServiceReport& report) {
  const std::string status =
      report.status != 0 ? " (HTTP " + std::to_string(report.status) + ")" : " (no answer)";
  // A link left out by its check: the reason names the link's own status.
  if (report.outcome == ServiceOutcome::LinkLeftOut) return Label(FailureText(report));
  if (report.outcome != ServiceOutcome::LineAppended) return Label(FailureText(report)) + status;
  std::string text = "link " + utf8::EscapeControls(LinkText(report)) + status;
  if (report.check) text += ", " + Label(CheckOutcomeText(*report.check));
  return text;
}

}  // namespace

int IoError(std::ostream& err, const char* what, int errorNumber) {
  err << kProgram << ": " << what
      << (errorNumber != 0 ? std::string(": ") + std::strerror(errorNumber) : "") << "\n"
      << std::flush;
  return kInputOutputStatus;
}

int WriteAll(Output& out, std::ostream& err, const std::string& text) {
  out.Write(text);
  return out.failed() ? IoError(err, kWriteFailed, out.errorNumber()) : 0;
}

void StreamWindow::AppendToOutputBox(std::string_view text) { AppendLine(text, Encoding::kCp936); }

void StreamWindow::AppendLine(std::string_view text, Encoding encoding) {
  if (mode_ == OutputMode::Json) return;
  beforeWrite_();
  if (mode_ == OutputMode::Raw && encoding == Encoding::kCp936) {
    out_.Write(text);
  } else {
    out_.Write(mode_ == OutputMode::Raw ? Utf8ToCp936(text) : TextLine(text, encoding, terminal_));
  }
  if (!qr_ || mode_ != OutputMode::Text) return;
  std::string link = Encoded(text, encoding, Encoding::kUtf8);
  link.resize(WithoutLineEnd(link).size());
  const auto code = QrForLink(link);
  out_.Write(code ? HalfBlockText(*code) : "no QR code: " + code.error().message + "\n");
}

void CliObserver::ServiceStarted(int service) {
  if (!progress_) return;
  const ServiceEntry& entry = catalogue_[service - 1];
  const std::string named =
      entry.name == std::to_string(service) ? std::string() : " " + Label(entry.name);
  err_ << kClearLine << "[" << service << "/" << catalogue_.size() << "] asking service " << service
       << named << " (" << Label(entry.host) << ") ..." << std::flush;
}

void CliObserver::ServiceFinished(const ServiceReport& report) {
  if (report.outcome == ServiceOutcome::LineAppended) {
    std::string qrFile;
    if (qr_.folder != nullptr) {
      auto written = qr_.folder->Write(qr_.address, report.name, LinkText(report));
      if (written) {
        qrFile = std::move(*written);
      } else if (!written.error().writeFailed) {
        // A failed write ends the invocation, which says so once (QrFolder::failure).
        if (progress_) err_ << kClearLine;
        err_ << kProgram << ": no QR code for the link of service "
             << ServiceLabel(report.service, report.name) << ": " << written.error().message << "\n"
             << std::flush;
      }
    }
    if (keepLinks_) {
      links_.push_back(report);
      qrFiles_.push_back(std::move(qrFile));
    }
  } else {
    failures_.push_back(RunFailureOf(report));
  }
  if (!verbose_) return;
  if (progress_) err_ << kClearLine;
  err_ << "service " << ServiceLabel(report.service, report.name) << ": " << Describe(report)
       << "\n"
       << std::flush;
}

void CliObserver::EndRun() {
  if (progress_) err_ << kClearLine << std::flush;
}

std::string CountedReasons(const std::vector<Failure>& failures) {
  FailureTally tally;
  for (const Failure& failure : failures) tally.Add(failure.kind);
  std::vector<FailureTally::Count> counts = tally.counts();
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.count > b.count; });
  std::string text;
  for (const auto& [kind, count] : counts) {
    text +=
        (text.empty() ? "" : ", ") + std::to_string(count) + " " + std::string(FailureName(kind));
  }
  return text;
}

void WriteJson(std::ostream& stream, const std::string& address, CliObserver& observer) {
  WriteRunObject(stream, address, observer.links(), observer.qrFiles(), observer.failures());
}

std::string LinkText(const ServiceReport& report) {
  std::string link = LineIn(report, Encoding::kUtf8);
  link.resize(WithoutLineEnd(link).size());
  return link;
}

std::string ServiceList(const SettingsSource& source, const Catalogue& catalogue) {
  std::string text = "# settings: ";
  if (source.kind == SettingsSource::Kind::kBuiltIn) {
    text += "built-in";
  } else {
    const std::u8string path = source.path.u8string();
    text += utf8::EscapeControls(
        std::string_view(reinterpret_cast<const char*>(path.data()), path.size()));
  }
  text += "\n";
  // Columns lined up: positions to the right, names and methods to the left. A name is ASCII
  // (letters, digits, '-' and '_'), so its bytes are its width.
  std::size_t numberWidth = 1, nameWidth = 1;
  for (const ServiceEntry& entry : catalogue) {
    numberWidth = std::max(numberWidth, std::to_string(entry.number).size());
    nameWidth = std::max(nameWidth, utf8::EscapeControls(entry.name).size());
  }
  for (const ServiceEntry& entry : catalogue) {
    const std::string number = std::to_string(entry.number);
    const std::string name = utf8::EscapeControls(entry.name);
    std::string method = MethodName(entry.method);
    method.resize(4, ' ');
    text += std::string(numberWidth - number.size(), ' ') + number + "  " + name +
            std::string(nameWidth - name.size(), ' ') + "  " + method + "  " +
            utf8::EscapeControls(entry.urlText) + "\n";
  }
  return text;
}

}  // namespace brevimo::cli
