// brevimo-cli: see cli/cli.h. The POSIX part of the program lives here: terminals and the
// standard file descriptors. SIGPIPE keeps its default, so that `brevimo-cli | head -1` ends at
// once when the reader is gone.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

// A standard descriptor that is closed gets /dev/null opened the other way round: using it
// fails as on a closed descriptor (a write to standard output is reported), yet no file or
// socket the program opens later can take its number and receive its output.
void HoldClosedDescriptor(int fd, int flags) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  const int opened = open("/dev/null", flags | O_CLOEXEC);
  if (opened >= 0 && opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedDescriptor(STDIN_FILENO, O_WRONLY);
  HoldClosedDescriptor(STDOUT_FILENO, O_RDONLY);
  HoldClosedDescriptor(STDERR_FILENO, O_RDONLY);
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  brevimo::CliEnvironment environment;
  environment.stderrIsTerminal = isatty(STDERR_FILENO) != 0;
  environment.stdoutIsTerminal = isatty(STDOUT_FILENO) != 0;
  return brevimo::RunCli(args, std::cin, std::cout, std::cerr, environment);
}
