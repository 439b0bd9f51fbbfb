// brevimo_hostile_launcher REPORT LIMIT_MS PROGRAM [ARGUMENT ...]
//
// Runs PROGRAM with the arguments as a child process (standard streams inherited), kills it
// with SIGKILL once it has run LIMIT_MS milliseconds, and writes one line to the file REPORT:
//   "exited STATUS signal SIGNAL killed 0|1 rss KIB ms WALL"
// (STATUS -1 when a signal ended it, SIGNAL 0 when it exited; KIB is wait4's ru_maxrss).
// SIGINT sent to the process group reaches the program only: the launcher ignores it and reports.
// The hostile-input tests start their programs through it because a forked child's peak
// resident size starts from its parent's: forked from this small process, the figure is the
// program's own, not the test's (which holds servers and multi-MiB answers) plus the program's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: brevimo_hostile_launcher REPORT LIMIT_MS PROGRAM [ARG ...]\n");
    return 2;
  }
  const char* report = argv[1];
  const auto limit = std::chrono::milliseconds(std::atol(argv[2]));
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execv(argv[3], argv + 3);
    _exit(127);
  }
  // An interrupt sent to the process group ends the program, not this report.
  std::signal(SIGINT, SIG_IGN);
  int status = 0;
  rusage usage{};
  bool killed = false;
  for (;;) {
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return 2;
    if (!killed && std::chrono::steady_clock::now() - start >= limit) {
      kill(child, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::FILE* out = std::fopen(report, "w");
  if (out == nullptr) return 2;
  std::fprintf(out, "exited %d signal %d killed %d rss %ld ms %lld\n",
               WIFEXITED(status) ? WEXITSTATUS(status) : -1,
               WIFSIGNALED(status) ? WTERMSIG(status) : 0, killed ? 1 : 0, usage.ru_maxrss,
               static_cast<long long>(wall.count()));
  return std::fclose(out) == 0 ? 0 : 2;
}
