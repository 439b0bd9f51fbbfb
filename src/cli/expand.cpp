// brevimo-cli --expand: each link followed hop by hop, its final address printed.
#include "expand.h"

#include <istream>
#include <ostream>
#include <set>
#include <string>

#include "batch.h"
#include "linkcheck/link_check.h"
#include "linkcheck/same_address.h"
#include "shortening/input_encoding.h"
#include "text/bytes.h"
#include "text/utf8.h"

namespace brevimo::cli {
namespace {

// The catalogue's hosts without their ports, in small letters: "is.gd", "127.0.0.1", "[::1]".
std::set<std::string> ShortenerHosts(const Catalogue& catalogue) {
  std::set<std::string> hosts;
  for (const ServiceEntry& entry : catalogue) {
    const std::string& host = entry.host;
    const std::size_t end = host.starts_with('[') ? host.find(']') + 1 : host.find(':');
    hosts.insert(AsciiLowered(host.substr(0, end)));
  }
  return hosts;
}

std::string JsonObject(const std::string& link, const Expansion& expansion, int shorteners) {
  std::string text = "{\"link\": " + JsonText(link) + ", \"hops\": [";
  for (std::size_t i = 0; i < expansion.hops.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::string("{\"status\": ") +
            std::to_string(expansion.hops[i].status) +
            ", \"location\": " + JsonText(expansion.hops[i].location) + "}";
  }
  text += "], \"final\": " + (expansion.final.empty() ? "null" : JsonText(expansion.final)) +
          ", \"shorteners\": " + std::to_string(shorteners);
  if (!expansion.failure.empty()) text += ", \"reason\": " + JsonText(expansion.failure);
  return text + "}\n";
}

}  // namespace

int ExpandLinks(const Catalogue& catalogue, const Settings& settings, const CliOptions& options,
                Output& out, std::istream& in, std::ostream& err) {
  const RunOptions run = RunOptionsFor(settings, options);
  const CheckOptions check{run.limits, run.proxy, run.extraCaPem};
  const std::set<std::string> shortenerHosts = ShortenerHosts(catalogue);
  BlockingWaiter waiter;
  bool allFinal = true;
  std::size_t next = 0;
  std::string line;
  // The next link: the next argument, or the next line of standard input that holds one.
  const auto nextLink = [&]() -> bool {
    if (!options.fromInput) {
      if (next == options.addresses.size()) return false;
      line = TrimInput(options.addresses[next++]);
      return true;
    }
    while (std::getline(in, line)) {
      line = TrimInput(line);
      if (!line.empty()) return true;
    }
    return false;
  };
  while (nextLink()) {
    const Expansion expansion = ExpandLink(line, check, waiter);
    int shorteners = 0;
    for (const ExpansionHop& hop : expansion.hops) {
      if (shortenerHosts.contains(AsciiLowered(HostOf(hop.from)))) ++shorteners;
      if (options.verbose) {
        err << hop.status << " " << utf8::EscapeControls(hop.from) << " -> "
            << utf8::EscapeControls(hop.location) << "\n";
      }
    }
    if (options.verbose && shorteners > 1) {
      err << kProgram << ": " << utf8::EscapeControls(line) << " passes through " << shorteners
          << " shorteners, a known sign of phishing\n";
    }
    if (expansion.final.empty()) {
      allFinal = false;
      err << kProgram << ": " << utf8::EscapeControls(line) << ": " << expansion.failure << "\n";
    }
    err << std::flush;
    if (options.mode == OutputMode::Json) {
      out.Write(JsonObject(line, expansion, shorteners));
    } else if (!expansion.final.empty()) {
      out.Write(expansion.final + "\n");
    }
    if (out.failed()) return IoError(err, kWriteFailed, out.errorNumber());
  }
  return allFinal ? 0 : 1;
}

}  // namespace brevimo::cli
