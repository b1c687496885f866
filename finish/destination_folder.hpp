#pragma once

#include "platform/error.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::extract {

// The destination folder, held while the extraction runs in it, so that every name
// libarchive gets is relative to it. On POSIX an open descriptor the extraction's thread
// enters, with a working folder of its own; on Windows, which has no working folder per
// thread, the process's own, moved there and back.
class DestinationFolder {
  public:
    DestinationFolder() = default;
    DestinationFolder(const DestinationFolder&) = delete;
    DestinationFolder& operator=(const DestinationFolder&) = delete;
    ~DestinationFolder();

    // Holds the folder at native; the errno when it cannot (ENOENT when there is none).
    std::expected<void, int> open(const std::filesystem::path& native);
    // Makes the folder the calling thread's working folder, and no other thread's;
    // archivePath names the package in the error.
    ErrorOr<void> enter(std::string_view archivePath) const;

  private:
#ifdef _WIN32
    std::filesystem::path previous_;
    bool entered_ = false;
#else
    int fd_ = -1;
#endif
};

} // namespace korvane::extract
