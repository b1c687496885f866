#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A disk of a given size for the tests of full and nearly full drives: a tmpfs mounted at
// a folder of the test's own, unmounted with this object. Mounting needs root (CI runs as
// root) and a kernel that lets the sandbox mount.
namespace korvane::test {

class SmallDisk {
  public:
    // Mounts a tmpfs of bytes at folder (made when missing); see mounted().
    SmallDisk(const std::filesystem::path& folder, std::uint64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why the disk could not be had (not root, the mount refused), or empty.
    const std::string& unavailable() const { return unavailable_; }
    const std::filesystem::path& path() const { return folder_; }
    // What statvfs says an unprivileged user may still write there.
    std::uint64_t freeBytes() const;
    // Gives the disk a new size, keeping what it holds.
    bool resize(std::uint64_t bytes);

  private:
    std::filesystem::path folder_;
    std::string unavailable_;
    bool mounted_ = false;
};

} // namespace korvane::test
