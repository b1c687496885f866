#pragma once

// What decodes the data of a RAR 4 package's entries for its entry source
// (rar4_source.cpp), which takes names, folders, links, sizes and times from the package's
// own headers. A decoder goes through the package once, in order. The backend is chosen
// with the platform (CMakeLists.txt): libunarr as the system provides it on POSIX,
// RarLab's UnRAR library on Windows.

#include "finish/rar_checksums.hpp"
#include "platform/error.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace korvane::extract {

class Rar4Decoder {
  public:
    virtual ~Rar4Decoder() = default;
    // Moves to the data of the entry at `index` of the listing, past the entries before it.
    // Entries are asked for in archive order, each once, and only those with data.
    virtual ErrorOr<void> findData(std::size_t index, const RarFileHeader& listed) = 0;
    // The next `count` bytes of that entry's data, which has the listed size. A CRC32
    // mismatch fails the call that hands out the last bytes.
    virtual ErrorOr<void> decode(char* into, std::size_t count) = 0;
};

// The decoder for the package at nativeArchive; archivePath names it in messages.
ErrorOr<std::unique_ptr<Rar4Decoder>> openRar4Decoder(const std::filesystem::path& nativeArchive,
                                                      std::string_view archivePath);

} // namespace korvane::extract
