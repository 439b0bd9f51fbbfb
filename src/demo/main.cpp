// brevimo-demo-services: the twelve local stand-ins, until SIGINT or SIGTERM.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

#include "brevimo/version.h"
#include "demo/demo_services.h"
#include "demo/keyed_standins.h"
#include "demo/public_standins.h"

int main(int argc, char** argv) {
  int portBase = brevimo::kDefaultPortBase;
  long delayMs = 0;
  int limitScale = 0;
  bool version = false;
  bool printConfig = false;
  std::string publicFile;
  std::string keyedFile;
  CLI::App app("Local stand-ins of Brevimo's twelve shortening services on 127.0.0.1.",
               "brevimo-demo-services");
  app.set_help_flag("-h,--help", "show this help and exit");
  const int firstPublic = brevimo::PublicStandInPort(brevimo::kDefaultPortBase, 0);
  const int lastPublic =
      brevimo::PublicStandInPort(brevimo::kDefaultPortBase, brevimo::kPublicStandInCount - 1);
  constexpr int kFirstKeyed = brevimo::KeyedStandInPort(brevimo::kDefaultPortBase, 0);
  constexpr int kLastKeyed =
      brevimo::KeyedStandInPort(brevimo::kDefaultPortBase, brevimo::kKeyedStandInCount - 1);
  app.footer("Ports: service N on the port base + N (" +
             std::to_string(brevimo::kDefaultPortBase + 1) + " to " +
             std::to_string(brevimo::kDefaultPortBase + brevimo::kServiceCount) +
             " by default); the public services' stand-ins (data/services/public.ini) on the "
             "port base + " +
             std::to_string(firstPublic - brevimo::kDefaultPortBase) + " to + " +
             std::to_string(lastPublic - brevimo::kDefaultPortBase) + " (" +
             std::to_string(firstPublic) + " to " + std::to_string(lastPublic) +
             "); the keyed services' stand-ins (data/services/keyed.ini) on the port base + " +
             std::to_string(kFirstKeyed - brevimo::kDefaultPortBase) + " to + " +
             std::to_string(kLastKeyed - brevimo::kDefaultPortBase) + " (" +
             std::to_string(kFirstKeyed) + " to " + std::to_string(kLastKeyed) + ").");
  app.add_flag("--version", version, "show the version and exit");
  app.add_option("--port-base", portBase, "service N listens on port N + this (default 18080)")
      ->type_name("N");
  app.add_option("--delay", delayMs,
                 "wait this many milliseconds (0 to 60000) before every shortening answer")
      ->type_name("MS")
      ->check(CLI::Range(0L, 60'000L));
  app.add_option("--limits", limitScale,
                 "the public services' stand-ins keep the limits their services publish, each "
                 "time window divided by N (1: as published)")
      ->type_name("N")
      ->check(CLI::Range(1, 1000));
  app.add_flag("--print-config", printConfig,
               "print the settings file that points Brevimo at these services and exit");
  app.add_option("--public", publicFile,
                 "with --print-config: print FILE (public.ini) pointed at the local stand-ins of "
                 "its public services instead")
      ->type_name("FILE");
  app.add_option("--keyed", keyedFile,
                 "with --print-config: print FILE (keyed.ini) pointed at the local stand-ins of "
                 "its keyed services, every one asked, with test keys in [secrets]")
      ->type_name("FILE")
      ->excludes("--public");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "brevimo-demo-services: " << e.what() << "\nTry 'brevimo-demo-services --help'.\n";
    return 2;
  }
  if (version) {
    std::cout << "brevimo-demo-services " << brevimo::kVersion << "\n";
    return 0;
  }
  const int highestPort = std::max(brevimo::PublicStandInPort(0, brevimo::kPublicStandInCount - 1),
                                   brevimo::KeyedStandInPort(0, brevimo::kKeyedStandInCount - 1));
  if (portBase < 0 || portBase + highestPort > 65535) {
    std::cerr << "brevimo-demo-services: --port-base must lie between 0 and " << 65535 - highestPort
              << "\n";
    return 2;
  }

  brevimo::DemoOptions demoOptions;
  demoOptions.portBase = portBase;
  demoOptions.delay = std::chrono::milliseconds(delayMs);
  demoOptions.limitScale = limitScale;
  brevimo::DemoServices services(demoOptions);
  for (const auto& [option, file] : {std::pair{"--public", &publicFile}, {"--keyed", &keyedFile}}) {
    if (!file->empty() && !printConfig) {
      std::cerr << "brevimo-demo-services: " << option << " goes with --print-config\n";
      return 2;
    }
  }
  if (printConfig && (!publicFile.empty() || !keyedFile.empty())) {
    const std::string& path = publicFile.empty() ? keyedFile : publicFile;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (!file || !(text << file.rdbuf())) {
      std::cerr << "brevimo-demo-services: cannot read " << path << "\n";
      return 1;
    }
    std::cout << (publicFile.empty() ? brevimo::PointAtKeyedStandIns(text.str(), portBase)
                                     : brevimo::PointAtPublicStandIns(text.str(), portBase));
    return 0;
  }
  if (printConfig) {
    std::cout << services.ConfigText();
    return 0;
  }

  // Set up before the services start, so that a stop asked for at any moment is seen.
  boost::asio::io_context signalWaiter;
  boost::asio::signal_set stopSignals(signalWaiter, SIGINT, SIGTERM);
  stopSignals.async_wait([](const boost::system::error_code&, int) {});

  if (const auto started = services.Start(); !started) {
    std::cerr << "brevimo-demo-services: " << started.error() << "\n";
    return 1;
  }
  std::cout << "brevimo-demo-services: services 1 to 12 listen on " << services.Host(1) << " to "
            << services.Host(brevimo::kServiceCount) << ", the public services' stand-ins on "
            << "ports " << brevimo::PublicStandInPort(portBase, 0) << " to "
            << brevimo::PublicStandInPort(portBase, brevimo::kPublicStandInCount - 1)
            << ", the keyed services' on ports " << brevimo::KeyedStandInPort(portBase, 0) << " to "
            << brevimo::KeyedStandInPort(portBase, brevimo::kKeyedStandInCount - 1)
            << "; Ctrl+C stops them" << std::endl;

  signalWaiter.run();  // until SIGINT or SIGTERM arrives
  services.Stop();
  std::cout << "brevimo-demo-services: stopped" << std::endl;
  return 0;
}
