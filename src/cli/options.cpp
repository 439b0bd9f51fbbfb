#include "options.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <ostream>
#include <sstream>

#include "brevimo/version.h"
#include "linkcheck/link_check.h"
#include "shortening/input_encoding.h"
#include "text/utf8.h"

namespace brevimo::cli {
namespace {

// Whether `day` is a date written YYYY-MM-DD.
bool IsDay(const std::string& day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (day[i] < '0' || day[i] > '9') return false;
  }
  const std::chrono::year_month_day date{std::chrono::year(std::stoi(day.substr(0, 4))),
                                         std::chrono::month(std::stoul(day.substr(5, 2))),
                                         std::chrono::day(std::stoul(day.substr(8, 2)))};
  return date.ok();
}

// Where the settings come from, in this platform's own paths.
#ifdef _WIN32
constexpr char kSettingsHelp[] =
    "Settings, the first found: --config FILE; the user's settings file,\n"
    "%APPDATA%\\Brevimo\\brevimo.ini; public.ini beside brevimo-cli.exe (the public services,\n"
    "installed with the program); else the built-in values (the twelve services at the local\n"
    "demo stand-ins). --list-services names the one in force.\n";
#else
constexpr char kSettingsHelp[] =
    "Settings, the first found: --config FILE; the user's settings file,\n"
    "$XDG_CONFIG_HOME/brevimo/brevimo.ini or ~/.config/brevimo/brevimo.ini; the public services\n"
    "file installed with the program, PREFIX/share/brevimo/public.ini for PREFIX/bin/brevimo-cli;\n"
    "else the built-in values (the twelve services at the local demo stand-ins).\n"
    "--list-services names the one in force.\n";
#endif

std::string Usage(const CLI::App& app) {
  std::ostringstream text;
  text << "Usage: " << kProgram
       << " [--config FILE] [--raw | --json] [--parallel] [--no-check] [--jobs N] [--timeout "
          "SECONDS]\n"
          "                   [--verbose] [--qr] [--qr-dir DIR] [ADDRESS ...]\n"
          "       "
       << kProgram
       << " [--config FILE] --list-services\n"
          "       "
       << kProgram
       << " [--config FILE] [--json] [--timeout SECONDS] --check-services\n"
          "       "
       << kProgram
       << " [--config FILE] [--json] [--timeout SECONDS] [--verbose] --expand [LINK ...]\n"
          "       "
       << kProgram
       << " [--config FILE] [--json] [--search TEXT] [--since YYYY-MM-DD] --history\n"
          "       "
       << kProgram
       << " [--config FILE] [--search TEXT] [--since YYYY-MM-DD] --history-csv FILE\n"
          "       "
       << kProgram
       << " [--config FILE] [--timeout SECONDS] [--search TEXT] [--since YYYY-MM-DD]\n"
          "                   --history-recheck\n"
          "       "
       << kProgram
       << " [--config FILE] --history-clear\n"
          "Asks URL-shortening services (those the settings name, see Settings below) to\n"
          "shorten each ADDRESS and prints the short links, one per line.\n"
          "Without ADDRESS, reads addresses from standard input, one a line.\n\n"
       << app.help("", CLI::AppFormatMode::Sub) << "\n"
       << kSettingsHelp
       << "\nExit status: 0 when every address got at least one link, 1 when one got none,\n"
          "2 for a usage or settings error, 3 when standard input could not be read or\n"
          "standard output (or a --qr-dir file) could not be written. --history-recheck: 0 when\n"
          "every link still leads to its address, 1 when one does not; 3 when the history\n"
          "could not be read or written.\n";
  return text.str();
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CliOptions cli;
  bool version = false, raw = false, json = false;
  double timeoutSeconds = 0;
  CLI::App app("", kProgram);
  app.set_help_flag("-h,--help", "show this help and exit");
  app.add_flag("--version", version, "show the version and exit");
  app.add_option("--config", cli.configFile,
                 "read the settings from FILE (default: see Settings below)")
      ->type_name("FILE");
  app.add_flag("--raw", raw,
               "print the output box's bytes exactly (code page 936, CR LF); an empty line "
               "(CR LF) between the runs of several addresses");
  app.add_flag("--json", json, "print one JSON object a line per address");
  app.add_flag("--parallel", cli.parallel,
               "ask the services at once (one request per host at a time)");
  app.add_flag("--no-check", cli.noCheck,
               "show each link without asking it where it leads (default: the settings' "
               "[run] check, yes unless set)");
  app.add_flag("--no-history", cli.noHistory,
               "record nothing in the history of runs (default: each address is recorded "
               "unless the settings' [history] keep is no)");
  app.add_option("-j,--jobs", cli.jobs,
                 "shorten up to N addresses at once; each address's lines are still written "
                 "together and in input order (default 1)")
      ->type_name("N")
      ->check(CLI::Range(1, kMaxJobs));
  app.add_flag("--list-services", cli.listServices,
               "print the settings in force and the services a run asks, in order (position, "
               "name, method, URL), and exit");
  app.add_flag("--check-services", cli.checkServices,
               "ask every service at once to shorten " + std::string(kCheckAddress) +
                   " and print NAME  ok  LINK  MS ms or NAME  failed  REASON for each; exit 0 "
                   "when every one gave a link");
  app.add_flag("--expand", cli.expand,
               "follow each LINK given (or each line of standard input) hop by hop, at most " +
                   std::to_string(kMostHops) +
                   " redirects, and print where it leads; exit 0 when every one led somewhere");
  app.add_flag("--qr", cli.qr, "draw each link's QR code after it, in text output on a terminal");
  app.add_option("--qr-dir", cli.qrDir,
                 "write each link's QR code to DIR/A-NAME.png (A: the address's number, NAME: "
                 "the service's name), created if missing; --json adds its path as \"qr\"")
      ->type_name("DIR");
  app.add_flag("--history", cli.history,
               "print the history of runs, newest first: TIME  ADDRESS, then each link with its "
               "service's name; --json prints each entry's stored line");
  app.add_option("--history-csv", cli.historyCsv,
                 "write every link of the history to FILE as CSV (time, address, service, link, "
                 "verified), newest first; - for standard output")
      ->type_name("FILE");
  app.add_flag("--history-recheck", cli.historyRecheck,
               "check every link of the history again, print those that no longer lead to their "
               "address and record the outcomes in the history");
  app.add_flag("--history-clear", cli.historyClear,
               "remove every entry from the history, without asking");
  app.add_option("--search", cli.search,
                 "with --history, --history-csv or --history-recheck: only the entries with TEXT "
                 "in their address or a link (letters in either case)")
      ->type_name("TEXT");
  CLI::Option* sinceOption =
      app.add_option("--since", cli.since,
                     "with --history, --history-csv or --history-recheck: only the entries of that "
                     "day (UTC) or later")
          ->type_name("YYYY-MM-DD");
  CLI::Option* timeoutOption =
      app.add_option("--timeout", timeoutSeconds,
                     "give up on a service after this long without progress (default 90)")
          ->type_name("SECONDS");
  app.add_flag("-v,--verbose", cli.verbose,
               "write each service's outcome or reason and HTTP status to standard error");
  CLI::Option* addressOption =
      app.add_option("address", cli.addresses, "the addresses to shorten")->type_name("ADDRESS");

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return Answered{Usage(app)};
  } catch (const CLI::ParseError& e) {
    return Refused{e.what()};
  }
  if (version) return Answered{std::string(kProgram) + " " + kVersion + "\n"};
  if (raw && json) return Refused{"--raw and --json cannot be used together"};
  cli.mode = raw ? OutputMode::Raw : json ? OutputMode::Json : OutputMode::Text;
  if (timeoutOption->count() > 0) {
    if (!std::isfinite(timeoutSeconds) || timeoutSeconds <= 0 || timeoutSeconds > 86400) {
      return Refused{"--timeout needs a number of seconds above 0 (at most 86400)"};
    }
    cli.timeoutSeconds = timeoutSeconds;
  }
  for (std::size_t i = 0; i < cli.addresses.size(); ++i) {
    if (!utf8::IsValid(cli.addresses[i])) {
      return Refused{"address " + std::to_string(i + 1) + " is not valid UTF-8"};
    }
    // Nothing would be shortened: every service would be asked for an empty address.
    if (TrimInput(cli.addresses[i]).empty()) {
      return Refused{"address " + std::to_string(i + 1) + " is empty"};
    }
  }
  if (cli.checkServices && (!cli.addresses.empty() || cli.listServices)) {
    return Refused{"--check-services takes no ADDRESS and no --list-services"};
  }
  if (cli.checkServices && raw) return Refused{"--check-services prints text or --json"};
  if (cli.expand && (cli.checkServices || cli.listServices)) {
    return Refused{"--expand takes no --check-services and no --list-services"};
  }
  if (cli.expand && raw) return Refused{"--expand prints text or --json"};
  if ((cli.qr || cli.qrDir) && (cli.listServices || cli.checkServices || cli.expand)) {
    return Refused{
        "--qr and --qr-dir go with shortening, not with --list-services, "
        "--check-services or --expand"};
  }
  if (cli.qr && (raw || json)) {
    return Refused{"--qr draws in text output: it cannot be used with --raw or --json"};
  }
  if (cli.qrDir && cli.qrDir->empty()) return Refused{"--qr-dir needs a folder"};
  const int historyModes = int{cli.history} + int{cli.historyCsv.has_value()} +
                           int{cli.historyRecheck} + int{cli.historyClear};
  if (historyModes > 1) {
    return Refused{
        "--history, --history-csv, --history-recheck and --history-clear go one at a time"};
  }
  if (historyModes == 1) {
    if (!cli.addresses.empty()) return Refused{"the history modes take no ADDRESS"};
    if (cli.listServices || cli.checkServices || cli.expand) {
      return Refused{"the history modes take no --list-services, --check-services or --expand"};
    }
    if (cli.qr || cli.qrDir) return Refused{"the history modes take no --qr or --qr-dir"};
    if (raw) return Refused{"the history modes print text or --json, not --raw"};
    if (json && !cli.history)
      return Refused{"--json goes with --history only of the history modes"};
    if (cli.noCheck && cli.historyRecheck) {
      return Refused{"--history-recheck checks links: it takes no --no-check"};
    }
    if (cli.historyClear && (!cli.search.empty() || !cli.since.empty())) {
      return Refused{"--history-clear empties the whole history: it takes no --search or --since"};
    }
    if (cli.historyCsv && cli.historyCsv->empty()) return Refused{"--history-csv needs a file"};
  } else if (!cli.search.empty() || sinceOption->count() > 0) {
    return Refused{"--search and --since go with --history, --history-csv or --history-recheck"};
  }
  if (sinceOption->count() > 0 && !IsDay(cli.since)) {
    return Refused{"--since needs a day written YYYY-MM-DD"};
  }
  if (!utf8::IsValid(cli.search)) return Refused{"--search TEXT is not valid UTF-8"};
  cli.fromInput = addressOption->count() == 0;
  return cli;
}

int UsageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\nTry '" << kProgram << " --help'.\n";
  return kUsageStatus;
}

std::optional<std::filesystem::path> ArgumentPath(const std::string& file) {
  const std::u8string name(file.begin(), file.end());
  try {
    std::filesystem::path path(name);
    if (path.u8string() == name) return path;
  } catch (const std::filesystem::filesystem_error&) {
  }
  return std::nullopt;
}

}  // namespace brevimo::cli
