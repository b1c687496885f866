#include "finish/entry_disk.hpp"

#include "finish/entry_failures.hpp"
#include "finish/entry_names.hpp"
#include "platform/log.hpp"

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

// Per file this does what RarLab's unrar does: one create, the writes, the time, one close.
// Every folder is opened once (O_NOFOLLOW) and held, and every entry is made relative to its
// folder's descriptor, so no entry is ever made through a link, whoever made the link.
namespace korvane::extract {
namespace {

// Folders held open at once; past it they are closed and opened again as they come.
constexpr std::size_t kMaxHeldFolders = 128;

// The umask, read without setting it where the system shows it (Linux since 4.7): setting
// it to read it would change it a moment for every thread of the launcher.
mode_t processUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(value & 0777);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A stored name as POSIX reads it ('/' separated; a '\' is part of a name, as with
// libarchive), empty and "." elements left out: the folder it lies in and its own name.
struct Place {
    std::string folder; // "" for the destination itself
    std::string base;
    std::string path() const { return folder.empty() ? base : folder + "/" + base; }
};

std::optional<Place> placeOf(std::string_view name) {
    Place place;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/')
            continue;
        const std::string_view element = name.substr(start, i - start);
        start = i + 1;
        if (element.empty() || element == ".")
            continue;
        if (!place.base.empty())
            place.folder = place.path();
        place.base = element;
    }
    if (place.base.empty())
        return std::nullopt;
    return place;
}

struct Times {
    timespec values[2]{};
    bool set = false;
};

// ARCHIVE_EXTRACT_TIME's rule: the entry's times when it has any, the access time left as
// it is when it has none of its own.
Times timesOf(archive_entry* entry) {
    Times times;
    if (!archive_entry_mtime_is_set(entry) && !archive_entry_atime_is_set(entry))
        return times;
    times.set = true;
    times.values[0] = archive_entry_atime_is_set(entry)
                          ? timespec{archive_entry_atime(entry), archive_entry_atime_nsec(entry)}
                          : timespec{0, UTIME_OMIT};
    times.values[1] = archive_entry_mtime_is_set(entry)
                          ? timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}
                          : timespec{0, UTIME_OMIT};
    return times;
}

} // namespace

struct EntryDisk::State {
    // What a folder entry still needs once everything inside it is written.
    struct FolderFix {
        std::optional<mode_t> mode; // for a folder the extraction made
        Times times;
    };

    ~State() {
        if (file >= 0)
            ::close(file);
        closeFolders();
    }

    void closeFolders() {
        for (const auto& [path, fd] : folders)
            ::close(fd);
        folders.clear();
    }

    // The folder at path (relative to the destination, '/' separated), opened without
    // following a link; made, with the folders above it, when make says so. A link on
    // the way is refused; a file in the way of a folder to make is replaced.
    ErrorOr<int> folder(const std::string& name, const std::string& path, bool make) {
        if (const auto held = folders.find(path); held != folders.end())
            return held->second;
        if (path.empty()) {
            const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                return diskFailure(archivePath, destination, name, "cannot open the install folder",
                                   errno);
            return folders[path] = fd;
        }
        const std::optional<Place> place = placeOf(path);
        const int parent = TRY(folder(name, place->folder, make));
        const char* base = place->base.c_str();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(parent, base, flags);
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            struct stat info {};
            if (::fstatat(parent, base, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
                return refusedEntry(archivePath, name,
                                    "refused: \"" + path +
                                        "\" on its way is a link, and nothing is extracted "
                                        "through a link");
            if (make && ::unlinkat(parent, base, 0) != 0)
                return diskFailure(archivePath, destination, name,
                                   "cannot remove the file \"" + path + "\" in the way of a folder",
                                   errno);
            errno = make ? ENOENT : ENOTDIR;
        }
        if (fd < 0 && errno == ENOENT && make) {
            // The mode a folder gets when no entry of its own gives it one.
            if (::mkdirat(parent, base, 0777) != 0 && errno != EEXIST)
                return diskFailure(archivePath, destination, name,
                                   "cannot make the folder \"" + path + "\"", errno);
            fd = ::openat(parent, base, flags);
        }
        if (fd < 0)
            return diskFailure(archivePath, destination, name,
                               "cannot open the folder \"" + path + "\"", errno);
        return folders[path] = fd;
    }

    // Closes the folders held at path and below it, which is no longer that folder.
    void forget(const std::string& path) {
        for (auto held = folders.lower_bound(path); held != folders.end();) {
            if (held->first != path && held->first.rfind(path + "/", 0) != 0)
                break;
            ::close(held->second);
            held = folders.erase(held);
        }
    }

    // Removes what lies at place (in the folder parent), the way libarchive replaces it:
    // unlinked, never written through, so that neither a link nor another name of the same
    // file (a hard link) carries the entry elsewhere. A folder in the way must be empty.
    ErrorOr<void> clearWay(const std::string& name, int parent, const Place& place) {
        struct stat info {};
        if (::fstatat(parent, place.base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? ErrorOr<void>{}
                                   : diskFailure(archivePath, destination, name,
                                                 "cannot examine what is in its way", errno);
        const bool isFolder = S_ISDIR(info.st_mode);
        if (::unlinkat(parent, place.base.c_str(), isFolder ? AT_REMOVEDIR : 0) != 0)
            return diskFailure(archivePath, destination, name,
                               isFolder ? "cannot remove the folder already there"
                                        : "cannot remove what is already there",
                               errno);
        if (isFolder)
            forget(place.path());
        return {};
    }

    void warn(const std::string& name, const std::string& what) const {
        logLine("extracting \"" + name + "\" from " + archivePath + ": " + what + ": " +
                std::strerror(errno));
    }

    ErrorOr<void> makeFolder(archive_entry* entry, const std::string& name, int parent,
                             const Place& place) {
        const mode_t mode = archive_entry_perm(entry) & ~umask;
        // Writable and searchable by its owner until everything inside it is written.
        const mode_t first = (mode | 0700) & 0775;
        bool made = ::mkdirat(parent, place.base.c_str(), first) == 0;
        if (!made) {
            if (errno != EEXIST)
                return diskFailure(archivePath, destination, name, "cannot make the folder", errno);
            // A folder already there keeps its mode, as libarchive keeps it.
            struct stat info {};
            if (::fstatat(parent, place.base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(info.st_mode)) {
                TRY(clearWay(name, parent, place));
                if (::mkdirat(parent, place.base.c_str(), first) != 0)
                    return diskFailure(archivePath, destination, name, "cannot make the folder",
                                       errno);
                made = true;
            }
        }
        folderFixes[place.path()] =
            FolderFix{made ? std::optional<mode_t>(mode) : std::nullopt, timesOf(entry)};
        return {};
    }

    ErrorOr<void> makeSymlink(archive_entry* entry, const std::string& name, int parent,
                              const Place& place) {
        const char* target = entrySymlink(entry);
        int status = ::symlinkat(target, parent, place.base.c_str());
        if (status != 0 && errno == EEXIST) {
            TRY(clearWay(name, parent, place));
            status = ::symlinkat(target, parent, place.base.c_str());
        }
        if (status != 0)
            return diskFailure(archivePath, destination, name, "cannot make the link", errno);
        const Times times = timesOf(entry);
        if (times.set &&
            ::utimensat(parent, place.base.c_str(), times.values, AT_SYMLINK_NOFOLLOW) != 0)
            warn(name, "cannot set the link's time");
        return {};
    }

    // target: an entry written before, by its path below the destination.
    ErrorOr<void> makeHardLink(const std::string& name, const char* target, int parent,
                               const Place& place) {
        const std::optional<Place> from = placeOf(target);
        if (!from)
            return refusedEntry(archivePath, name, "refused: a hard link without a target");
        const int fromFolder = TRY(folder(name, from->folder, false));
        int status = ::linkat(fromFolder, from->base.c_str(), parent, place.base.c_str(), 0);
        if (status != 0 && errno == EEXIST) {
            TRY(clearWay(name, parent, place));
            status = ::linkat(fromFolder, from->base.c_str(), parent, place.base.c_str(), 0);
        }
        if (status != 0)
            return diskFailure(archivePath, destination, name,
                               "cannot link it to \"" + std::string(target) + "\"", errno);
        return {};
    }

    ErrorOr<void> makeFile(archive_entry* entry, const std::string& name, int parent,
                           const Place& place) {
        const mode_t mode = archive_entry_perm(entry) & ~umask;
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        file = ::openat(parent, place.base.c_str(), flags, mode);
        if (file < 0 && errno == EEXIST) {
            TRY(clearWay(name, parent, place));
            file = ::openat(parent, place.base.c_str(), flags, mode);
        }
        if (file < 0)
            return diskFailure(archivePath, destination, name, "cannot create the file", errno);
        fileTimes = timesOf(entry);
        return {};
    }

    const std::string archivePath;
    const std::string destination;
    mode_t umask = 022;
    std::map<std::string, int> folders; // by path below the destination; "" is the destination
    std::map<std::string, FolderFix> folderFixes;
    int file = -1; // the file whose data is being written
    Times fileTimes;
};

EntryDisk::EntryDisk(std::string_view archivePath, std::string_view destination)
    : state_(new State{std::string(archivePath), std::string(destination)}) {}

EntryDisk::~EntryDisk() = default;

ErrorOr<void> EntryDisk::open() {
    state_->umask = processUmask();
    return {};
}

ErrorOr<void> EntryDisk::create(archive_entry* entry, const std::string& name) {
    State& state = *state_;
    if (state.folders.size() > kMaxHeldFolders)
        state.closeFolders();
    const std::optional<Place> place = placeOf(name);
    if (!place) {
        if (archive_entry_filetype(entry) == AE_IFDIR)
            return {}; // the destination itself, which is there
        return refusedEntry(state.archivePath, name, "refused: it names the install folder");
    }
    const int parent = TRY(state.folder(name, place->folder, true));
    if (const char* target = entryHardlink(entry))
        return state.makeHardLink(name, target, parent, *place);
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        return state.makeFolder(entry, name, parent, *place);
    case AE_IFLNK:
        return state.makeSymlink(entry, name, parent, *place);
    case AE_IFREG:
        return state.makeFile(entry, name, parent, *place);
    default:
        return refusedEntry(state.archivePath, name, "refused: not a file, folder or link");
    }
}

ErrorOr<void> EntryDisk::write(const std::string& name, const void* data, std::size_t size,
                               std::int64_t) {
    State& state = *state_;
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(state.file, next, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            // A write that takes nothing without a reason: the disk has no room for it.
            return diskFailure(state.archivePath, state.destination, name, "cannot write its data",
                               written < 0 ? errno : ENOSPC);
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

ErrorOr<void> EntryDisk::close(const std::string& name) {
    State& state = *state_;
    if (state.file < 0)
        return {};
    const int fd = state.file;
    state.file = -1;
    if (state.fileTimes.set && ::futimens(fd, state.fileTimes.values) != 0)
        state.warn(name, "cannot set the file's time");
    // Some file systems (NFS) report a write that failed only here.
    if (::close(fd) != 0 && errno != EINTR)
        return diskFailure(state.archivePath, state.destination, name, "cannot finish the file",
                           errno);
    return {};
}

ErrorOr<void> EntryDisk::finish() {
    State& state = *state_;
    // Deepest first: a folder's path sorts after the folders it lies in.
    for (auto fix = state.folderFixes.rbegin(); fix != state.folderFixes.rend(); ++fix) {
        const std::string& path = fix->first;
        if (state.folders.size() > kMaxHeldFolders)
            state.closeFolders();
        // Gone, or replaced by a later entry: nothing of it is left to set.
        const ErrorOr<int> folder = state.folder(path, path, false);
        if (!folder)
            continue;
        if (fix->second.mode && ::fchmod(*folder, *fix->second.mode) != 0)
            state.warn(path, "cannot set the folder's mode");
        if (fix->second.times.set && ::futimens(*folder, fix->second.times.values) != 0)
            state.warn(path, "cannot set the folder's time");
    }
    state.folderFixes.clear();
    state.closeFolders();
    return {};
}

} // namespace korvane::extract
