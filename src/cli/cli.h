// brevimo-cli: the command-line front end of the shortening run.
//
//   brevimo-cli [--config FILE] [--raw | --json] [--parallel] [--timeout SECONDS] [--verbose]
//               [ADDRESS ...]
//
// Each address (UTF-8; without any, one per line from standard input, blank lines skipped) is
// the input box's text of one run, converted to code page 936. Output per address:
// - text (default): the output box converted to UTF-8 with LF line ends; with several addresses
//   each run's lines follow a line "# ADDRESS";
// - --raw: the output box's bytes exactly (code page 936, CR LF);
// - --json: one line {"address": "...", "links": [{"service": 1, "link": "..."}, ...]}.
// --verbose writes each service's outcome to standard error; when standard error is a terminal
// a one-line progress display names the service being asked.
// Exit status: 0 when every address got at least one line, 1 when one got none, 2 for a usage
// or settings error (with a message on standard error).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace brevimo {

struct CliEnvironment {
  bool stderrIsTerminal = false;
  // Where the settings file is looked for without --config; unset: DefaultSettingsPath().
  std::optional<std::filesystem::path> defaultSettingsPath;
};

// `args` are the arguments after the program name.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, const CliEnvironment& environment = {});

}  // namespace brevimo
