// brevimo-cli's invocation: the command line, the settings, then the service list or the runs.
#include "cli/cli.h"

#include <ostream>
#include <variant>

#include "batch.h"
#include "check.h"
#include "cli/cli_text.h"
#include "cli/qr_files.h"
#include "expand.h"
#include "history_modes.h"
#include "options.h"
#include "output.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"

namespace brevimo {

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, const CliEnvironment& environment) {
  using namespace cli;
  Output output(out);
  const CommandLine commandLine = ParseCommandLine(args);
  if (const auto* answered = std::get_if<Answered>(&commandLine)) {
    return WriteAll(output, err, answered->text);
  }
  if (const auto* refused = std::get_if<Refused>(&commandLine)) {
    return UsageError(err, refused->message);
  }
  const CliOptions& options = std::get<CliOptions>(commandLine);

  const std::optional<std::filesystem::path> configPath = ArgumentPath(options.configFile);
  if (!configPath) return UsageError(err, "--config FILE is not valid UTF-8");
  if (options.qr && !environment.stdoutIsTerminal) {
    return UsageError(err, "--qr draws on a terminal: standard output is not one");
  }
  std::optional<QrFolder> qrFolder;
  if (options.qrDir) {
    const std::optional<std::filesystem::path> qrPath = ArgumentPath(*options.qrDir);
    if (!qrPath) return UsageError(err, "--qr-dir DIR is not valid UTF-8");
    qrFolder.emplace(*qrPath);
  }
  const SettingsSource source = FindSettingsSource(
      *configPath, environment.defaultSettingsPath.value_or(DefaultSettingsPath()),
      environment.installedSettingsPath.value_or(InstalledSettingsPath()));
  const SettingsLoad load = LoadSettings(source);
  if (!load) {
    err << kProgram << ": " << load.error() << "\n";
    return kUsageStatus;
  }
  // Once per run: a file that holds keys should be its owner's alone.
  if (const auto warning = SecretsExposedWarning(source.path, *load))
    err << kProgram << ": warning: " << *warning << "\n";
  const Catalogue catalogue = BuildCatalogue(*load);
  const std::filesystem::path historyPath = environment.historyPath.value_or(DefaultHistoryPath());
  if (options.history || options.historyCsv || options.historyRecheck || options.historyClear) {
    if (historyPath.empty()) {
      err << kProgram << ": no history here: the place for it is unknown\n";
      return kInputOutputStatus;
    }
    return RunHistoryMode(historyPath, catalogue, *load, options, output, err);
  }
  if (options.listServices) return WriteAll(output, err, ServiceList(source, catalogue));
  if (options.checkServices) return CheckServices(catalogue, *load, options, output, err);
  if (options.expand) return ExpandLinks(catalogue, *load, options, output, in, err);
  if (qrFolder) {
    if (const auto made = qrFolder->Create(); !made) {
      err << kProgram << ": cannot make the folder " << Label(qrFolder->Text()) << ": "
          << made.error() << "\n";
      return kInputOutputStatus;
    }
  }
  std::optional<RunHistory> history;
  if (load->historyKeep && !options.noHistory && !historyPath.empty()) {
    history.emplace(HistoryFile(historyPath), load->historyMaxEntries);
  }
  return ShortenAddresses(catalogue, *load, options, output, in, err, environment,
                          qrFolder ? &*qrFolder : nullptr, history ? &*history : nullptr);
}

}  // namespace brevimo
