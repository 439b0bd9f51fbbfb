#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "brevimo/version.h"
#include "net/codepage.h"
#include "shortening/catalogue.h"
#include "shortening/settings.h"
#include "shortening/shortening_run.h"

namespace brevimo {
namespace {

constexpr const char* kProgram = "brevimo-cli";
constexpr const char* kClearLine = "\r\033[K";

enum class OutputMode { Text, Raw, Json };

struct CliOptions {
  std::string configFile;
  OutputMode mode = OutputMode::Text;
  bool parallel = false;
  std::optional<double> timeoutSeconds;
  bool verbose = false;
  std::vector<std::string> addresses;
};

// The window of a command-line run: the input box holds the address, the output box a buffer.
// Without `keepOutput` (JSON output, which is made from the run's reports) the box keeps nothing:
// a hostile service's line may be tens of MiB.
class BufferWindow final : public WindowOperations {
 public:
  BufferWindow(std::string input, bool keepOutput)
      : input_(std::move(input)), keepOutput_(keepOutput) {}
  std::string ReadInputBox() override { return input_; }
  void ClearOutputBox() override { output_.clear(); }
  void AppendToOutputBox(std::string_view text) override {
    if (keepOutput_) output_.append(text);
  }
  const std::string& output() const { return output_; }

 private:
  std::string input_;
  bool keepOutput_;
  std::string output_;
};

std::string_view WithoutLineEnd(std::string_view line) {
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
  return line;
}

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

// The address as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& utf8) {
  return nlohmann::json(utf8).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Collects the reports of one run when `keepReports` (JSON output); writes outcomes and the
// progress display to stderr.
class CliObserver final : public RunObserver {
 public:
  CliObserver(const Catalogue& catalogue, std::ostream& err, bool verbose, bool progress,
              bool keepReports)
      : catalogue_(catalogue),
        err_(err),
        verbose_(verbose),
        progress_(progress),
        keepReports_(keepReports) {}

  void ServiceStarted(int service) override {
    if (!progress_) return;
    err_ << kClearLine << "[" << service << "/" << catalogue_.size() << "] asking service "
         << service << " (" << catalogue_[service - 1].host << ") ..." << std::flush;
  }

  void ServiceFinished(const ServiceReport& report) override {
    if (keepReports_) reports_.push_back(report);
    if (!verbose_) return;
    if (progress_) err_ << kClearLine;
    err_ << "service " << report.service << ": " << Describe(report) << "\n" << std::flush;
  }

  void EndRun() {
    if (progress_) err_ << kClearLine << std::flush;
  }

  std::vector<ServiceReport>& reports() { return reports_; }

 private:
  static std::string Describe(const ServiceReport& report) {
    const std::string status =
        report.status != 0 ? " (HTTP " + std::to_string(report.status) + ")" : "";
    switch (report.outcome) {
      case ServiceOutcome::LineAppended:
        return "link " + ToLf(Cp936ToUtf8(WithoutLineEnd(report.line)));
      case ServiceOutcome::RequestFailed:
        return "request failed" + status;
      case ServiceOutcome::NoMatch:
        return "no link in the answer" + status;
      case ServiceOutcome::SeveralMatches:
        return "several links in the answer" + status;
      case ServiceOutcome::NotALink:
        return "not a link" + status;
    }
    return {};
  }

  const Catalogue& catalogue_;
  std::ostream& err_;
  bool verbose_;
  bool progress_;
  bool keepReports_;
  std::vector<ServiceReport> reports_;
};

void PrintUsage(std::ostream& out, const CLI::App& app) {
  out << "Usage: " << kProgram
      << " [--config FILE] [--raw | --json] [--parallel] [--timeout SECONDS] [--verbose]"
         " [ADDRESS ...]\n"
         "Asks twelve URL-shortening services to shorten each ADDRESS and prints the short\n"
         "links, one per line. Without ADDRESS, reads addresses from standard input, one a "
         "line.\n\n"
      << app.help("", CLI::AppFormatMode::Sub)
      << "\nExit status: 0 when every address got at least one link, 1 when one got none,\n"
         "2 for a usage or settings error.\n";
}

int UsageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\nTry '" << kProgram << " --help'.\n";
  return 2;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, const CliEnvironment& environment) {
  CliOptions cli;
  bool version = false, raw = false, json = false;
  double timeoutSeconds = 0;
  CLI::App app("", kProgram);
  app.set_help_flag("-h,--help", "show this help and exit");
  app.add_flag("--version", version, "show the version and exit");
  app.add_option("--config", cli.configFile,
                 "read the settings from FILE (default: $XDG_CONFIG_HOME/brevimo/brevimo.ini or "
                 "~/.config/brevimo/brevimo.ini, when present)")
      ->type_name("FILE");
  app.add_flag("--raw", raw, "print the output box's bytes exactly (code page 936, CR LF)");
  app.add_flag("--json", json, "print one JSON object a line per address");
  app.add_flag("--parallel", cli.parallel,
               "ask the twelve services at once (one request per host at a time)");
  CLI::Option* timeoutOption =
      app.add_option("--timeout", timeoutSeconds,
                     "give up on a service after this long without progress (default 90)")
          ->type_name("SECONDS");
  app.add_flag("-v,--verbose", cli.verbose, "write each service's outcome to standard error");
  CLI::Option* addressOption = app.add_option("address", cli.addresses, "the addresses to shorten")
                                   ->type_name("ADDRESS");

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    PrintUsage(out, app);
    return 0;
  } catch (const CLI::ParseError& e) {
    return UsageError(err, e.what());
  }
  if (version) {
    out << kProgram << " " << kVersion << "\n";
    return 0;
  }
  if (raw && json) return UsageError(err, "--raw and --json cannot be used together");
  cli.mode = raw ? OutputMode::Raw : json ? OutputMode::Json : OutputMode::Text;
  if (timeoutOption->count() > 0) {
    if (!std::isfinite(timeoutSeconds) || timeoutSeconds <= 0 || timeoutSeconds > 86400) {
      return UsageError(err, "--timeout needs a number of seconds above 0 (at most 86400)");
    }
    cli.timeoutSeconds = timeoutSeconds;
  }

  const SettingsLoad load =
      !cli.configFile.empty()
          ? LoadSettings(cli.configFile, true)
          : LoadSettings(environment.defaultSettingsPath.value_or(DefaultSettingsPath()), false);
  if (!load.error.empty()) {
    err << kProgram << ": " << load.error << "\n";
    return 2;
  }
  const Catalogue catalogue = BuildCatalogue(load.settings);

  if (addressOption->count() == 0) {
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t\f\v") == std::string::npos) continue;
      cli.addresses.push_back(line);
    }
  }

  RunOptions run;
  if (cli.timeoutSeconds) {
    const auto limit = std::chrono::milliseconds(
        std::max<long long>(1, std::llround(*cli.timeoutSeconds * 1000.0)));
    run.limits.connectTimeout = limit;
    run.limits.stallTimeout = limit;
    run.limits.waitLimit = limit;
  }
  run.parallel = cli.parallel;

  const bool several = cli.addresses.size() > 1;
  bool everyAddressGotLine = true;
  for (const std::string& address : cli.addresses) {
    if (cli.verbose && several) err << "# " << address << "\n";
    const bool json = cli.mode == OutputMode::Json;
    BufferWindow window(address, !json);
    CliObserver observer(catalogue, err, cli.verbose, environment.stderrIsTerminal, json);
    run.observer = &observer;
    const int lines = RunShortening(catalogue, window, run);
    observer.EndRun();
    if (lines == 0) everyAddressGotLine = false;

    switch (cli.mode) {
      case OutputMode::Raw:
        out << window.output();
        break;
      case OutputMode::Text:
        if (several) out << "# " << address << "\n";
        out << ToLf(Cp936ToUtf8(window.output()));
        break;
      case OutputMode::Json: {
        out << "{\"address\": " << JsonString(address) << ", \"links\": [";
        bool first = true;
        for (ServiceReport& report : observer.reports()) {
          if (report.outcome != ServiceOutcome::LineAppended) continue;
          // A link may be tens of MiB: it is streamed out rather than copied into a dump. It
          // comes from Cp936ToUtf8, so it is valid UTF-8 and the strict writer serves.
          nlohmann::json link = Cp936ToUtf8(WithoutLineEnd(report.line));
          std::string().swap(report.line);
          out << (first ? "" : ", ") << "{\"service\": " << report.service << ", \"link\": " << link
              << "}";
          first = false;
        }
        out << "]}\n";
        break;
      }
    }
    out << std::flush;
  }
  return everyAddressGotLine ? 0 : 1;
}

}  // namespace brevimo
