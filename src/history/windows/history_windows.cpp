// The history's file operations on Windows: LockFileEx on the lock file, FILE_APPEND_DATA
// writes, MoveFileExW. Paths go to the wide functions, so any user name works.
#include <windows.h>

#include <algorithm>
#include <string>

#include "history_platform.h"

namespace brevimo::history_platform {
namespace {

// Wraps the Win32 calls for locking, appending, replacing a file and making folders, and turns a
// failing call's GetLastError code into English text for the returned error. File handles sit in a
// scoped owner, and the code is read in the return expression, before that owner's CloseHandle can
// change it. The functions share no state.
std::string SystemError(DWORD error) {
  char* text = nullptr;
  // The system allocates the buffer and stores its address in `text`, hence the cast. No arguments
  // are passed for inserts such as %1, so they must be left unexpanded.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&text),
      0, nullptr);
  // The text is copied before LocalFree releases it. When no message is found the length is 0 and
  // the result is, for example, "error 5".
  std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
  LocalFree(text);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied", which fits inside a longer message.
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Other programs can open the file while it is open here, so on the lock file they reach
// LockFileEx and wait there rather than fail to open it. Delete sharing also lets an open file be
// renamed or replaced.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::expected<void, std::string> WithFileLock(
    const std::filesystem::path& lockFile,
    const std::function<std::expected<void, std::string>()>& job) {
  const Handle file(CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::unexpected(SystemError(GetLastError()));
  OVERLAPPED whole{};
  // Without LOCKFILE_FAIL_IMMEDIATELY the call waits. The range starts at offset 0 and may reach
  // past the end, so an empty lock file can be locked.
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    return std::unexpected(SystemError(GetLastError()));
  }
  auto result = job();
  // The range must be the very one that was locked.
  UnlockFileEx(file.get(), 0, MAXDWORD, MAXDWORD, &whole);
  return result;
}

std::expected<void, std::string> AppendToFile(const std::filesystem::path& file,
                                              std::string_view bytes) {
  // With FILE_APPEND_DATA and no FILE_WRITE_DATA, writes go to the end of the file as it is then,
  // not to a remembered position.
  const Handle handle(CreateFileW(file.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return std::unexpected(SystemError(GetLastError()));
  while (!bytes.empty()) {
    // WriteFile counts in a DWORD, so a larger size_t would be cut; pieces stop at 1 GiB.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle.get(), bytes.data(), piece, &written, nullptr)) {
      return std::unexpected(SystemError(GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

std::expected<void, std::string> MoveOver(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(SystemError(GetLastError()));
  }
  return {};
}

std::expected<void, std::string> MakeFolder(const std::filesystem::path& folder) {
  std::error_code error;
  // The returned bool is false for a folder that already exists, so only `error` tells of failure.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return {};
}

}  // namespace brevimo::history_platform
