#include "finish/extract_archive.hpp"

#include "finish/destination_folder.hpp"
#include "finish/entry_source.hpp"
#include "finish/entry_writer.hpp"
#include "platform/paths.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The extraction proper, on a thread of its own whose working folder is the destination
// (folder): every name the disk writer gets is relative to it, so that the guards against
// absolute paths and ".." apply as they stand, and links are looked for only in the
// folders below the destination, not in every folder on the way to it.
ErrorOr<void> extractInto(const extract::DestinationFolder& folder, const fs::path& nativeArchive,
                          std::string_view archivePath, std::string_view destination) {
    const extract::Utf8Names utf8Names; // first in, last out: the whole extraction reads UTF-8
    // Opened before the move, so that a relative package path means what the caller meant.
    std::unique_ptr<extract::EntrySource> source =
        TRY(extract::openPackageSource(nativeArchive, archivePath));
    extract::EntryWriter writer(archivePath, destination);
    TRY(writer.open(nativeArchive));
    TRY(folder.enter(archivePath));
    std::size_t entries = 0;
    while (const std::optional<extract::Entry> next = TRY(source->next())) {
        TRY(writer.write(*next, *source));
        ++entries;
    }
    TRY(writer.finish());
    // A package is a game: one without a single entry is not what was published.
    if (entries == 0)
        return fail("cannot extract " + std::string(archivePath) + ": the package holds no entries",
                    ErrorKind::damagedPackage);
    return {};
}

} // namespace

ErrorOr<void> extractArchive(std::string_view archivePath, std::string_view destination) {
    // Absolute: the package is opened again (to tell damage from a failing disk) once the
    // extraction works in the destination.
    std::error_code noPath;
    fs::path nativeArchive = fs::absolute(toNativePath(archivePath), noPath);
    if (noPath)
        nativeArchive = toNativePath(archivePath);
    const fs::path nativeDestination = toNativePath(destination);
    extract::DestinationFolder folder;
    if (auto entered = folder.open(nativeDestination); !entered) {
        const bool missing = entered.error() == ENOENT || entered.error() == ENOTDIR;
        return fail(
            "cannot extract " + std::string(archivePath) + ": destination folder " +
            std::string(destination) +
            (missing ? " does not exist" : std::string(": ") + std::strerror(entered.error())));
    }
    ErrorOr<void> result =
        fail("cannot extract " + std::string(archivePath) + ": the extraction thread did not run");
    try {
        std::thread([&] {
            try {
                result = extractInto(folder, nativeArchive, archivePath, destination);
            } catch (const std::exception& exception) {
                result =
                    fail("cannot extract " + std::string(archivePath) + ": " + exception.what());
            }
        }).join();
    } catch (const std::system_error& exception) {
        result = fail("cannot extract " + std::string(archivePath) + ": " + exception.what());
    }
    return result;
}

} // namespace korvane
