#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

// The bytes an install has put on disk so far, for the extraction's progress: the size
// the file system reports (st_size, folders included) of installFolder (Windows form) and
// of every file and folder below it. Symbolic links count as themselves, never followed.
// Every entry whose base name is exactly packName is left out, wherever it lies; below a
// folder left out that way the walk still counts. What can't be examined is passed over:
// an entry that can't be read adds nothing, a folder that can't be listed only its own
// size. Iterative, never throws; a folder that can't be read at all gives 0.
std::int64_t folderSize(std::string_view installFolder, std::string_view packName);

} // namespace korvane
