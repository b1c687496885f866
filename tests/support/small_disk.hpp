#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvane::test {

// A disk that can fill up: a tmpfs of a given size mounted on a folder for the life of the
// object, unmounted after. Mounting needs root and a kernel that lets this sandbox mount;
// unavailable() says why it is not there.
class SmallDisk {
  public:
    // Creates the folder at when there is none.
    SmallDisk(std::filesystem::path at, std::uint64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why the disk is not mounted, or empty.
    const std::string& unavailable() const { return unavailable_; }
    const std::filesystem::path& path() const { return path_; }

    // Gives the disk another size, keeping what is on it; false when the system refuses.
    bool resize(std::uint64_t bytes);
    // The bytes still free on it.
    std::uint64_t freeBytes() const;
    // Writes a file of its own at name (on the disk) until about left bytes stay free, and
    // removes it again with makeRoom().
    void fillUntil(std::uint64_t left, const std::string& name = "filler.bin");
    void makeRoom();

  private:
    std::filesystem::path path_;
    std::filesystem::path filler_;
    std::string unavailable_;
};

} // namespace korvane::test
