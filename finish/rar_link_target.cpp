/*
 * Fetches a link entry's target with one positioned read at the data offset its header gives.
 * Header sizes are checked before the package is opened, then the byte count and checksum before
 * the string is returned.
 */
#include "finish/rar_link_target.hpp"

#include "finish/crc32.hpp"
#include "finish/entry_failures.hpp"
#include "platform/files.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace korvane::extract {

ErrorOr<std::string> readRarLinkTarget(const std::filesystem::path& nativeArchive,
                                       std::string_view archivePath, const RarFileHeader& link) {
    // An unknown size counts as 0, so it passes the next check only if packedSize is 0 too, and
    // the target is then empty.
    const std::uint64_t size = link.unpackedSize.value_or(0);
    if (!link.isStored || link.packedSize != size)
        return damagedEntry(archivePath, link.name,
                            "a link whose target is not stored as it is (damaged package?)");
    const int fd = openForReading(nativeArchive);
    if (fd < 0)
        return entryFailure(archivePath, link.name,
                            std::string("cannot open the package: ") + std::strerror(errno));
    std::string target(size, '\0');
    const std::int64_t got =
        readAt(fd, target.data(), target.size(), static_cast<std::int64_t>(link.dataOffset));
    // Saved before close, which may overwrite errno.
    const int readError = errno;
    ::close(fd);
    if (got < 0)
        return packageReadFailure(archivePath, readError);
    if (got != static_cast<std::int64_t>(target.size()))
        return damagedEntry(archivePath, link.name, "the package ends in this link's target");
    // An entry without a CRC32 skips this comparison.
    if (link.dataCrc32 && crc32Update(0, target.data(), target.size()) != *link.dataCrc32)
        return damagedEntry(archivePath, link.name,
                            "CRC mismatch in this link's target (damaged package?)");
    return target;
}

} // namespace korvane::extract
