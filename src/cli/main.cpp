// brevimo-cli: see cli/cli.h.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  brevimo::CliEnvironment environment;
  environment.stderrIsTerminal = isatty(STDERR_FILENO) != 0;
  return brevimo::RunCli(args, std::cin, std::cout, std::cerr, environment);
}
