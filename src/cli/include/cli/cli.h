// brevimo-cli: the command-line front end of the shortening run.
//
//   brevimo-cli [--config FILE] [--raw | --json] [--parallel] [--jobs N] [--timeout SECONDS]
//               [--verbose] [--qr] [--qr-dir DIR] [--no-history] [ADDRESS ...]
//   brevimo-cli [--config FILE] --list-services
//
// The services asked are those the settings name ([services] ask; by default the twelve
// built-in ones), in that order; a service's number is its position in that order, its name
// "1".."12" for a built-in service or the NAME of the user's [service.NAME].
// --list-services prints them, one a line: "3  example  POST  https://sho.rt.example/?u={url}"
// (position, name, method, URL template), and exits 0.
//
// Each address (UTF-8) is the input box's text of one run. Without any on the command line the
// addresses come from standard input, one a line, each run as soon as its line is read (blank
// lines skipped, CR LF accepted, a UTF-8 byte-order mark at the start dropped); a line over
// 1 MiB or one that is not UTF-8 is refused with a message and counts as an address without link.
// Output, written out as it is obtained (each line at once; each JSON object when its address is
// done):
// - text (default): the output box converted to UTF-8 with LF line ends; with several addresses
//   or addresses from standard input each run's lines follow a line "# ADDRESS"; on a terminal
//   (stdoutIsTerminal) control bytes in a link are shown escaped (\x1b);
// - --raw: the output box's bytes exactly (code page 936, CR LF), an empty line (CR LF) between
//   the runs of several addresses;
// - --json: one line {"address": "...", "links": [{"service": 1, "link": "...", "name": "1"},
//   ...], "failures": [{"service": 3, "reason": "timed out", "name": "3"}, ...]}.
// QR codes (qr/qr_code.h): --qr (text output on a terminal only: a usage error with --raw or
// --json or off a terminal) follows each link with its code in half blocks, or with one line
// "no QR code: WHY" for a link too long for one. --qr-dir DIR (made if missing) gets each link's
// code as DIR/A-NAME.png (cli/qr_files.h), in every output, its path added to the link's JSON
// object as "qr"; a link without a code gets a message on standard error instead, and a file
// that cannot be written stops the invocation with status 3, as a failed write to standard output
// does.
// --jobs N (1 to 64, default 1) runs up to N addresses at once, each on a thread of its own; each
// address's output and messages are then written whole, in input order, as soon as it and every
// address before it are done (with N = 1 each line as it comes), and no progress display is shown;
// at most four requests go to one server at a time (HttpLimits::maxPerHost), fewer for a service
// whose maxConnections says so; each service's minInterval and pauses hold across the whole
// invocation (shortening/service_limits.h).
// An address without any link gets one line on standard error naming the reasons, counted:
// "brevimo-cli: no link for 'x.com/a': 7 timed out, 5 connect refused". --verbose writes each
// service's outcome or reason and final HTTP status to standard error ("service 13 (example):
// no match (HTTP 200)", the name shown where it is not the number); when standard error is a
// terminal a one-line progress display names the service being asked. Control bytes never
// reach standard error raw.
// Each address's run is recorded in the history file (history/history.h; source "cli") unless
// --no-history or [history] keep = no; a history that cannot be written is told once on standard
// error and changes neither the output nor the exit status. --history, --history-csv FILE,
// --history-recheck and --history-clear (one at a time, with no address, no --raw) read or change
// that file instead of shortening (src/cli/history_modes.h); with no place for it (historyPath
// empty) they fail with status 3.
// Exit status: 0 when every address got at least one line, 1 when one got none (or an input
// line was refused), 2 for a usage or settings error (an address argument that is not UTF-8
// included; on Windows, where file names are UTF-16, a --config FILE that is not UTF-8 too), 3
// when standard input could not be read or standard output (or a --qr-dir file) could not be
// written (with a message on standard error).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace brevimo {

struct CliEnvironment {
  bool stderrIsTerminal = false;
  bool stdoutIsTerminal = false;
  // Where the settings file is looked for without --config; unset: DefaultSettingsPath().
  std::optional<std::filesystem::path> defaultSettingsPath;
  // The installed settings file, used when there is neither; unset: InstalledSettingsPath().
  std::optional<std::filesystem::path> installedSettingsPath;
  // The history file; unset: DefaultHistoryPath(); empty: none is kept.
  std::optional<std::filesystem::path> historyPath;
};

// `args` are the arguments after the program name.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, const CliEnvironment& environment = {});

}  // namespace brevimo
