#include "finish/entry_source.hpp"
#include "platform/files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::extract {

// Both RAR formats go to the RAR source; anything else is not a package the publisher makes.
ErrorOr<std::unique_ptr<EntrySource>> openPackageSource(const std::filesystem::path& nativeArchive,
                                                        std::string_view archivePath) {
    static constexpr std::string_view kRar4Signature{"Rar!\x1A\x07\x00", 7};
    static constexpr std::string_view kRar5Signature{"Rar!\x1A\x07\x01\x00", 8};
    const int fd = openForReading(nativeArchive);
    if (fd < 0)
        return fail("cannot open " + std::string(archivePath) + ": " + std::strerror(errno));
    std::string start(kRar5Signature.size(), '\0');
    const std::int64_t got = readAt(fd, start.data(), start.size(), 0);
    const int readError = errno;
    ::close(fd);
    if (got < 0)
        return packageReadFailure(archivePath, readError);
    start.resize(static_cast<std::size_t>(got));
    if (!start.starts_with(kRar4Signature) && !start.starts_with(kRar5Signature))
        return fail("cannot open " + std::string(archivePath) +
                        ": not a RAR archive of a format the launcher reads (RAR 4 or RAR 5)",
                    ErrorKind::damagedPackage);
    return openRarSource(nativeArchive, archivePath);
}

} // namespace korvane::extract
