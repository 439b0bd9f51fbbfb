// The history's file operations on Linux: flock on the lock file, O_APPEND writes, rename.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "history_platform.h"

namespace brevimo::history_platform {
namespace {

// Wraps the POSIX calls for locking, appending, renaming and making folders, and turns the errno
// of a failing call into the text of the returned error. Descriptors sit in a scoped owner, so
// early returns close them too. The functions share no state: work that must not mix with another
// program's goes into the job given to WithFileLock.
std::string SystemError(int error) { return std::strerror(error); }

// Not copyable: two owners would close one number twice, and by the second close it may belong to
// another file.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<void, std::string> WithFileLock(
    const std::filesystem::path& lockFile,
    const std::function<std::expected<void, std::string>()>& job) {
  // O_CLOEXEC matters for the lock: a program started by exec would otherwise inherit the
  // descriptor and could keep the lock held.
  const Descriptor fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(SystemError(errno));
  int locked;
  // A signal can end the wait with EINTR before the lock is held, so it is asked for again.
  do {
    locked = ::flock(fd.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return std::unexpected(SystemError(errno));
  // The job must not take the same lock again: a second open has its own flock and would wait for
  // this one for ever.
  auto result = job();
  ::flock(fd.get(), LOCK_UN);
  return result;
}

std::expected<void, std::string> AppendToFile(const std::filesystem::path& file,
                                              std::string_view bytes) {
  const Descriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(SystemError(errno));
  // write may take fewer bytes than asked: of 100 with 60 written, the last 40 go in the next
  // turn.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> MoveOver(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(SystemError(errno));
  return {};
}

std::expected<void, std::string> MakeFolder(const std::filesystem::path& folder) {
  // Ends the recursion for relative paths: "a/b" asks for "a", then for the empty path.
  if (folder.empty()) return {};
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) return {};
  if (auto parent = MakeFolder(folder.parent_path()); !parent) return parent;
  // EEXIST counts as success, since another program may make the folder between the stat and this
  // call.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(SystemError(errno));
  }
  return {};
}

}  // namespace brevimo::history_platform
