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
// c: -> ../drive_c, z: -> /; Wine fills in the rest when it first runs there), the
// launcher's own with the folders above it. Trouble is logged and leaves fewer drives (at worst
// none) rather than an error: the caller's answer to "no drive" is the same either way.
std::vector<storageInfo> readDiskInventory();

// WINEPREFIX when set and non-empty, else the launcher's own prefix. Read anew on every
// call.
std::filesystem::path winePrefix();

// The launcher's own prefix, never the player's ~/.wine: $XDG_DATA_HOME/korvane/prefix
// (~/.local/share/korvane/prefix when XDG_DATA_HOME is unset or not an absolute path).
std::filesystem::path ownWinePrefix();

// Settles the prefix for the whole run: without WINEPREFIX from the player, the launcher's
// own goes into this process's environment, so that every Wine program it starts (the
// game through wine cmd, wineserver, wineboot) and every later winePrefix() use the same.
// Called once at start-up, before any other thread runs. Nothing to do on Windows.
void settleWinePrefix();

} // namespace korvane
