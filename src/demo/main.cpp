// brevimo-demo-services: the twelve local stand-ins, until SIGINT or SIGTERM.
#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>

#include "brevimo/version.h"
#include "demo/demo_services.h"

int main(int argc, char** argv) {
  int portBase = brevimo::kDefaultPortBase;
  long delayMs = 0;
  bool version = false;
  bool printConfig = false;
  CLI::App app("Local stand-ins of Brevimo's twelve shortening services on 127.0.0.1.",
               "brevimo-demo-services");
  app.set_help_flag("-h,--help", "show this help and exit");
  app.add_flag("--version", version, "show the version and exit");
  app.add_option("--port-base", portBase, "service N listens on port N + this (default 18080)")
      ->type_name("N");
  app.add_option("--delay", delayMs, "wait this many milliseconds before every shortening answer")
      ->type_name("MS");
  app.add_flag("--print-config", printConfig,
               "print the settings file that points Brevimo at these services and exit");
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
  if (portBase < 0 || portBase + brevimo::kServiceCount > 65535) {
    std::cerr << "brevimo-demo-services: --port-base must lie between 0 and "
              << 65535 - brevimo::kServiceCount << "\n";
    return 2;
  }
  if (delayMs < 0) {
    std::cerr << "brevimo-demo-services: --delay must not be negative\n";
    return 2;
  }

  brevimo::DemoServices services({portBase, std::chrono::milliseconds(delayMs)});
  if (printConfig) {
    std::cout << services.ConfigText();
    return 0;
  }

  // Set up before the services start, so that a stop asked for at any moment is seen.
  boost::asio::io_context signalWaiter;
  boost::asio::signal_set stopSignals(signalWaiter, SIGINT, SIGTERM);
  stopSignals.async_wait([](const boost::system::error_code&, int) {});

  std::string error;
  if (!services.Start(&error)) {
    std::cerr << "brevimo-demo-services: " << error << "\n";
    return 1;
  }
  std::cout << "brevimo-demo-services: services 1 to 12 listen on " << services.Host(1) << " to "
            << services.Host(brevimo::kServiceCount) << "; Ctrl+C stops them" << std::endl;

  signalWaiter.run();  // until SIGINT or SIGTERM arrives
  services.Stop();
  std::cout << "brevimo-demo-services: stopped" << std::endl;
  return 0;
}
