// What the history needs of the system, one implementation per platform (linux/, windows/).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace brevimo::history_platform {

// Runs `job` while holding an exclusive lock on `lockFile` (made when missing), waiting for
// other programs' locks to go; the lock goes with the job's end or the program's.
std::expected<void, std::string> WithFileLock(
    const std::filesystem::path& lockFile,
    const std::function<std::expected<void, std::string>()>& job);

// Adds `bytes` at the end of `file` in one write, making the file when missing (0600 on Linux).
std::expected<void, std::string> AppendToFile(const std::filesystem::path& file,
                                              std::string_view bytes);

// `from` takes the place of `to` in one step.
std::expected<void, std::string> MoveOver(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

// `folder` and its parents made when missing; those made are the user's alone on Linux (0700).
std::expected<void, std::string> MakeFolder(const std::filesystem::path& folder);

}  // namespace brevimo::history_platform
