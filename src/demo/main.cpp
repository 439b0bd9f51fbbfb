// brevimo-demo-services: the twelve local stand-ins, until SIGINT or SIGTERM.
#include <signal.h>

#include <boost/program_options.hpp>
#include <iostream>

#include "brevimo/version.h"
#include "demo/demo_services.h"

namespace po = boost::program_options;

int main(int argc, char** argv) {
  int portBase = brevimo::kDefaultPortBase;
  long delayMs = 0;
  po::options_description options("Options");
  options.add_options()("help,h", "show this help and exit")(
      "version", "show the version and exit")("port-base",
                                              po::value<int>(&portBase)->value_name("N"),
                                              "service N listens on port N + this (default 18080)")(
      "delay", po::value<long>(&delayMs)->value_name("MS"),
      "wait this many milliseconds before every shortening answer")(
      "print-config", "print the settings file that points Brevimo at these services and exit");

  po::variables_map vm;
  try {
    po::store(po::command_line_parser(argc, argv).options(options).run(), vm);
    po::notify(vm);
  } catch (const po::error& e) {
    std::cerr << "brevimo-demo-services: " << e.what() << "\nTry 'brevimo-demo-services --help'.\n";
    return 2;
  }
  if (vm.count("help")) {
    std::cout << "Usage: brevimo-demo-services [--port-base N] [--delay MS] [--print-config]\n"
                 "Local stand-ins of Brevimo's twelve shortening services on 127.0.0.1.\n\n"
              << options;
    return 0;
  }
  if (vm.count("version")) {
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
  if (vm.count("print-config")) {
    std::cout << services.ConfigText();
    return 0;
  }

  // Every thread started from here on inherits the blocked signals, so sigwait below is the
  // only place they arrive.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string error;
  if (!services.Start(&error)) {
    std::cerr << "brevimo-demo-services: " << error << "\n";
    return 1;
  }
  std::cout << "brevimo-demo-services: services 1 to 12 listen on " << services.Host(1) << " to "
            << services.Host(brevimo::kServiceCount) << "; Ctrl+C stops them" << std::endl;

  int signal = 0;
  sigwait(&stopSignals, &signal);
  services.Stop();
  std::cout << "brevimo-demo-services: stopped" << std::endl;
  return 0;
}
