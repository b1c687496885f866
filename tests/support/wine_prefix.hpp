#pragma once

#include "support/temp_dir.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace korvane::test {

// A Wine prefix of the test's own: the folder WINEPREFIX names, with drive_c and a
// dosdevices folder whose links are the drives (c: -> ../drive_c, as Wine makes it).
// The launcher keeps paths in Windows form ("C:/pack_2"); onDisk finds them here.
class WinePrefix {
  public:
    enum class Layout {
        driveC, // drive_c and dosdevices/c: are made now
        none,   // only the name: whoever uses it first sets it up, as the launcher does
    };

    // In a temporary folder of its own.
    explicit WinePrefix(Layout layout = Layout::driveC);
    // At folder, inside the test's own folder.
    explicit WinePrefix(std::filesystem::path folder, Layout layout = Layout::driveC);

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path driveC() const { return path_ / "drive_c"; }
    std::filesystem::path dosdevices() const { return path_ / "dosdevices"; }

    // Adds the drive letter (lower case, as Wine names its links) leading to target,
    // which may be relative to dosdevices as Wine's own links are, or lead nowhere.
    void addDrive(char letter, const std::filesystem::path& target);

    // Where a Windows path with a drive ("C:/pack_2/pack_2.rar") lies on disk, through
    // the drive's link; drive C of a prefix not set up yet is drive_c.
    std::filesystem::path onDisk(const std::string& windowsPath) const;

  private:
    void lay(Layout layout);

    std::optional<TempDir> own_;
    std::filesystem::path path_;
};

} // namespace korvane::test
