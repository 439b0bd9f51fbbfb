// The command line of brevimo-cli: its options, parsed with CLI11, and the exit statuses.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brevimo::cli {

inline constexpr const char* kProgram = "brevimo-cli";
inline constexpr int kUsageStatus = 2;
inline constexpr int kInputOutputStatus = 3;
inline constexpr int kMaxJobs = 64;
// The address --check-services asks every service to shorten.
inline constexpr const char* kCheckAddress = "https://example.com/brevimo-check";

enum class OutputMode { Text, Raw, Json };

struct CliOptions {
  std::string configFile;
  OutputMode mode = OutputMode::Text;
  bool parallel = false;
  bool noCheck = false;    // show links unchecked, whatever [run] check says
  bool noHistory = false;  // record nothing, whatever [history] keep says
  int jobs = 1;            // addresses in flight at once
  std::optional<double> timeoutSeconds;
  bool verbose = false;
  bool listServices = false;
  bool checkServices = false;        // no address may be given with it
  bool expand = false;               // the addresses are links to follow, not to shorten
  bool qr = false;                   // each link's QR code drawn after it (text on a terminal)
  std::optional<std::string> qrDir;  // where each link's QR code is written as a PNG file
  // The history modes: at most one, with no address; they read the settings but shorten nothing.
  bool history = false;                   // list the history
  std::optional<std::string> historyCsv;  // write the history's links as CSV to FILE ("-": out)
  bool historyRecheck = false;            // check the history's links again and record it
  bool historyClear = false;              // empty the history
  std::string search;                     // only entries with this in the address or a link
  std::string since;                      // only entries of this day (YYYY-MM-DD, UTC) or later
  std::vector<std::string> addresses;
  bool fromInput = false;  // no address was given: they come from standard input
};

// What the command line asks for, or what it answered itself.
struct Answered {
  std::string text;  // for standard output: the usage text or the version
};
struct Refused {
  std::string message;  // why the command line cannot be used
};
using CommandLine = std::variant<CliOptions, Answered, Refused>;

// `args` are the arguments after the program name, as RunCli takes them.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Writes "brevimo-cli: MESSAGE" and the hint to --help; returns the usage status.
int UsageError(std::ostream& err, const std::string& message);

// A file or folder argument (--config FILE, --qr-dir DIR) as a path: the argument's bytes as they
// are on POSIX; on Windows, where the arguments reach RunCli as UTF-8, the UTF-16 name they spell
// (a plain std::string would be read in the ANSI code page). Empty when they spell none there:
// bytes that are not UTF-8 either fail to convert or, for an encoded lone surrogate, fail to
// convert back.
std::optional<std::filesystem::path> ArgumentPath(const std::string& file);

}  // namespace brevimo::cli
