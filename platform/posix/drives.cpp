#include "platform/drives.hpp"

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/posix/xdg_folders.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string errnoText(int code) {
    return std::strerror(code);
}

// Wine creates what it needs with 0777 and leaves the rest to the umask.
ErrorOr<> makeDirectory(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST)
        return {};
    return fail("cannot create " + path.string() + ": " + errnoText(errno));
}

ErrorOr<> makeLink(const char* target, const fs::path& link) {
    if (::symlink(target, link.c_str()) == 0 || errno == EEXIST)
        return {};
    return fail("cannot link " + link.string() + " to " + target + ": " + errnoText(errno));
}

// The layout Wine starts a new prefix with. Only the prefix folder itself is created, not
// its parents, as Wine does: a WINEPREFIX under a missing folder is more likely a typo
// than a wish.
ErrorOr<> createMinimalPrefix(const fs::path& prefix) {
    TRY(makeDirectory(prefix));
    TRY(makeDirectory(prefix / "drive_c"));
    TRY(makeDirectory(prefix / "dosdevices"));
    TRY(makeLink("../drive_c", prefix / "dosdevices" / "c:"));
    TRY(makeLink("/", prefix / "dosdevices" / "z:"));
    return {};
}

// "d:" or "D:" -> 'D'; anything else (raw devices "d::", stray files) -> nothing.
std::optional<char> driveLetter(std::string_view name) {
    if (name.size() != 2 || name[1] != ':')
        return std::nullopt;
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z')
        return static_cast<char>(letter - 'a' + 'A');
    if (letter >= 'A' && letter <= 'Z')
        return letter;
    return std::nullopt;
}

ErrorOr<storageInfo> measureDrive(char letter, const fs::path& entry) {
    struct stat target {};
    if (::stat(entry.c_str(), &target) != 0)
        return fail(entry.string() + ": " + errnoText(errno));
    if (!S_ISDIR(target.st_mode))
        return fail(entry.string() + ": not a directory");
    struct statvfs volume {};
    if (::statvfs(entry.c_str(), &volume) != 0)
        return fail("cannot measure " + entry.string() + ": " + errnoText(errno));
    const std::uint64_t unit = volume.f_frsize;
    return storageInfo{std::string{letter, ':'}, std::uint64_t{volume.f_blocks} * unit,
                       std::uint64_t{volume.f_bavail} * unit};
}

} // namespace

fs::path winePrefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix != nullptr && *prefix != '\0')
        return prefix;
    return ownWinePrefix();
}

fs::path ownWinePrefix() {
    return posix::xdgBaseFolder("XDG_DATA_HOME", ".local/share") / "korvane" / "prefix";
}

void settleWinePrefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0')
        ::setenv("WINEPREFIX", ownWinePrefix().c_str(), 1);
}

std::vector<storageInfo> readDiskInventory() {
    const fs::path prefix = winePrefix();
    const fs::path devices = prefix / "dosdevices";

    std::error_code error;
    if (!fs::is_directory(devices, error)) {
        // The launcher's own prefix lies in folders that a new account may not have yet.
        if (prefix == ownWinePrefix())
            fs::create_directories(prefix.parent_path(), error);
        if (auto created = createMinimalPrefix(prefix); !created) {
            logLine("no drives: cannot set up the Wine prefix: " + created.error().message);
            return {};
        }
    }

    // Wine looks a drive up by its lower-case entry, so that one stands for the letter
    // when a case-sensitive file system holds both spellings.
    std::array<std::optional<fs::path>, 26> entries;
    fs::directory_iterator listing(devices, error);
    if (error) {
        logLine("no drives: cannot list " + devices.string() + ": " + error.message());
        return {};
    }
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        const std::string name = listing->path().filename().string();
        const std::optional<char> letter = driveLetter(name);
        if (!letter)
            continue;
        auto& slot = entries[static_cast<std::size_t>(*letter - 'A')];
        if (!slot || name[0] != *letter)
            slot = listing->path();
    }
    if (error)
        logLine("drive list may be short: listing " + devices.string() +
                " stopped: " + error.message());

    std::vector<storageInfo> drives;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i])
            continue;
        auto drive = measureDrive(static_cast<char>('A' + i), *entries[i]);
        // Dangling links and links to files are normal in a prefix (unplugged media,
        // serial ports); only a directory that cannot be measured is worth a line.
        if (drive)
            drives.push_back(std::move(*drive));
        else if (fs::is_directory(*entries[i], error))
            logLine("drive left out: " + drive.error().message);
    }
    return drives;
}

} // namespace korvane
