/*
 * Turns the UnRAR library's integer results into a message with an error kind, and compares an
 * entry header from the library with the package's own listing. Nothing here keeps state between
 * calls.
 */
#include "finish/unrar_library.hpp"

#include <cstring>

namespace korvane::extract {

std::optional<Problem> problemOf(int code) {
    switch (code) {
    case ERAR_SUCCESS:
        return std::nullopt;
    // The end of the archive counts as damage here, so a caller that expects it must test for this
    // code first.
    case ERAR_END_ARCHIVE:
        return Problem{"the RAR decoder finds no data for this entry", ErrorKind::damagedPackage};
    case ERAR_BAD_DATA:
        return Problem{"the RAR decoder finds its data or header damaged",
                       ErrorKind::damagedPackage};
    case ERAR_BAD_ARCHIVE:
    case ERAR_UNKNOWN_FORMAT:
        return Problem{"the RAR decoder does not take it for a RAR archive",
                       ErrorKind::damagedPackage};
    // Not damagedPackage, the kind for which installLink sets the package aside for a new
    // download.
    case ERAR_MISSING_PASSWORD:
    case ERAR_BAD_PASSWORD:
        return Problem{"the RAR decoder needs a password for it", ErrorKind::none};
    case ERAR_NO_MEMORY:
        return Problem{"the RAR decoder is out of memory", ErrorKind::none};
    case ERAR_EOPEN:
        return Problem{"the RAR decoder cannot open the package (or a further volume)",
                       ErrorKind::none};
    case ERAR_EREAD:
        return Problem{"the RAR decoder cannot read the package", ErrorKind::disk};
    default:
        return Problem{"the RAR decoder fails with code " + std::to_string(code)};
    }
}

std::uint64_t unpackedSize(const RARHeaderDataEx& header) {
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 5
    // give 4294967301.
    return static_cast<std::uint64_t>(header.UnpSizeHigh) << 32 | header.UnpSize;
}

bool agrees(const RARHeaderDataEx& header, const RarFileHeader& listed) {
    // An entry listed without a size matches only a header reporting 0 bytes.
    if (unpackedSize(header) != listed.unpackedSize.value_or(0) ||
        (header.Flags & RHDF_DIRECTORY) != 0)
        return false;
    // BLAKE2 decides alone when listed; a CRC32 beside it is not compared.
    if (listed.dataBlake2)
        return header.HashType == RAR_HASH_BLAKE2 &&
               std::memcmp(header.Hash, listed.dataBlake2->data(), listed.dataBlake2->size()) == 0;
    if (listed.dataCrc32)
        return header.HashType == RAR_HASH_CRC32 && header.FileCRC == *listed.dataCrc32;
    return true;
}
} // namespace korvane::extract
