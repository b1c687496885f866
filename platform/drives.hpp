#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The drives the game can be installed on. The game runs under Wine, so these are the
// drives of the Wine prefix: the "x:" entries of its dosdevices folder.
namespace korvane {

// One drive as the launcher records it.
struct storageInfo {
    std::string Name;        // "C:"
    std::uint64_t Size;      // bytes of the file system behind the drive
    std::uint64_t FreeSpace; // bytes an unprivileged user may still write there
};

// The drives in letter order. An entry counts when it resolves (through links) to a
// directory that statvfs can measure; dangling links, links to files and Wine's raw
// device entries ("c::") are left out, and a letter present in both cases counts once.
// A prefix without a dosdevices folder is set up first the way Wine would (drive_c,
// c: -> ../drive_c, z: -> /). Trouble is logged and leaves fewer drives (at worst none)
// rather than an error: the caller's answer to "no drive" is the same either way.
std::vector<storageInfo> readDiskInventory();

// WINEPREFIX when set and non-empty, else ~/.wine. Read anew on every call.
std::filesystem::path winePrefix();

} // namespace korvane
