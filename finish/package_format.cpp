#include "finish/entry_source.hpp"
#include "platform/files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::extract {

// RAR 4 goes to the RAR 4 source, everything else to libarchive, which reads RAR 5 and
// says what else it is not.
ErrorOr<std::unique_ptr<EntrySource>> openPackageSource(const std::filesystem::path& nativeArchive,
                                                        std::string_view archivePath) {
    static constexpr std::string_view kRar4Signature{"Rar!\x1A\x07\x00", 7};
    const int fd = openForReading(nativeArchive);
    if (fd < 0)
        return fail("cannot open " + std::string(archivePath) + ": " + std::strerror(errno));
    // The package may be a pipe: what is read here is handed on, not read again.
    std::string start(kRar4Signature.size(), '\0');
    std::size_t got = 0;
    while (got < start.size()) {
        const ssize_t read = ::read(fd, start.data() + got, start.size() - got);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    start.resize(got);
    if (start == kRar4Signature) {
        ::close(fd);
        return openRar4Source(nativeArchive, archivePath);
    }
    return openLibarchiveSource(fd, std::move(start), archivePath);
}

} // namespace korvane::extract
