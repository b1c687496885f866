#pragma once

// What decodes the data of a RAR package's entries (RAR 4 and RAR 5) for its entry source
// (rar_source.cpp), which takes names, folders, links, sizes and times from the package's
// own headers. A decoder goes through the package once, in order: RarLab's UnRAR library on
// every platform (rar_decoder_unrar.cpp), the reference decoder of both formats.

#include "finish/rar_checksums.hpp"
#include "platform/error.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace korvane::extract {

class RarDecoder {
  public:
    virtual ~RarDecoder() = default;
    // Moves to the data of the entry at `index` of the listing, past the entries before it,
    // and checks that the decoder reads the entry listed there (size, kind and hash).
    // Entries are asked for in archive order, each once, and only those with data.
    virtual ErrorOr<void> findData(std::size_t index, const RarFileHeader& listed) = 0;
    // The next `count` bytes of that entry's data, which has the listed size. A CRC32 or
    // BLAKE2 mismatch fails the call that hands out the last bytes.
    virtual ErrorOr<void> decode(char* into, std::size_t count) = 0;
    // The same bytes, where the decoder holds them already (a small entry, decoded whole),
    // without copying them: the bytes it points at, valid until the next call. Into and
    // pointing there otherwise.
    virtual ErrorOr<const char*> decodeInPlace(char* into, std::size_t count) = 0;
};

// The decoder for the package at nativeArchive; archivePath names it in messages.
ErrorOr<std::unique_ptr<RarDecoder>> openRarDecoder(const std::filesystem::path& nativeArchive,
                                                    std::string_view archivePath);

} // namespace korvane::extract
