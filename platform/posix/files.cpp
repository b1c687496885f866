#include "platform/files.hpp"

#include "platform/paths.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

// Returns 0 or an errno value. A write may take only part of the data: of 10 bytes it may accept
// 4, and the next round then sends the other 6.
int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A zero return sets no errno and makes no progress, so without this the loop could run
        // for ever.
        if (written == 0)
            return EIO;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// O_CREAT makes a missing file in every mode, and the umask trims the permissions: 0666 under a
// umask of 022 becomes 0644. O_CLOEXEC keeps the descriptor out of programs the launcher starts.
ErrorOr<OpenFile> OpenFile::open(std::string_view path, int flags, int mode) {
    std::string native = toNativePath(path).string();
    int handle = ::open(native.c_str(), flags | O_CREAT | O_CLOEXEC, mode);
    if (handle < 0)
        return failSystem("open", path, errno);
    return OpenFile(handle, std::string(path));
}

ErrorOr<OpenFile> OpenFile::openReadWrite(std::string_view path) {
    return open(path, O_RDWR, 0666);
}

ErrorOr<OpenFile> OpenFile::openForAppend(std::string_view path) {
    return open(path, O_WRONLY | O_APPEND, 0644);
}

// The old content is gone as soon as this returns, before a caller could take the lock.
ErrorOr<OpenFile> OpenFile::createEmpty(std::string_view path) {
    return open(path, O_WRONLY | O_TRUNC, 0666);
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
OpenFile::OpenFile(OpenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    // Without this test a self-move would close the very handle it is about to keep.
    if (this != &other) {
        if (handle_ >= 0)
            ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (handle_ >= 0)
        ::close(handle_);
}

ErrorOr<std::int64_t> OpenFile::size() const {
    struct stat info {};
    if (::fstat(handle_, &info) != 0)
        return failSystem("stat", path_, errno);
    return static_cast<std::int64_t>(info.st_size);
}

// Waits until the lock is free. The lock lasts until the handle is closed.
ErrorOr<void> OpenFile::lockExclusive() {
    // flock locks belong to the open file description, so two opens of one file in the
    // same process exclude each other just as two processes do.
    while (::flock(handle_, LOCK_EX) != 0) {
        if (errno != EINTR)
            return failSystem("lock", path_, errno);
    }
    return {};
}

ErrorOr<void> OpenFile::seek(std::int64_t offset) {
    if (::lseek(handle_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return failSystem("seek", path_, errno);
    return {};
}

ErrorOr<void> OpenFile::write(std::span<const char> data) {
    if (int error = writeAll(handle_, std::string_view(data.data(), data.size())); error != 0)
        return failSystem("write", path_, error);
    return {};
}

ErrorOr<void> OpenFile::writeAt(std::int64_t offset, std::span<const char> data) {
    while (!data.empty()) {
        const ssize_t wrote =
            ::pwrite(handle_, data.data(), data.size(), static_cast<off_t>(offset));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return failSystem("write", path_, errno);
        if (wrote == 0)
            return failSystem("write", path_, EIO);
        data = data.subspan(static_cast<std::size_t>(wrote));
        offset += wrote;
    }
    return {};
}

// ftruncate leaves the offset alone, so it is moved to the new end. With the offset at 100 and a
// cut to 40, the next write would otherwise leave 60 zero bytes before it.
ErrorOr<void> OpenFile::truncate(std::int64_t size) {
    if (::ftruncate(handle_, static_cast<off_t>(size)) != 0)
        return failSystem("truncate", path_, errno);
    return seek(size);
}

// Device and inode together name a file, so this is false once the path leads to another file or
// to none, even though the handle still works.
bool OpenFile::isStillAtPath() const {
    struct stat open {
    }, named{};
    return ::fstat(handle_, &open) == 0 && ::stat(toNativePath(path_).c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

ErrorOr<std::string> readWholeFile(std::string_view path) {
    std::string native = toNativePath(path).string();
    int handle = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return failSystem("open", path, errno);
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(handle, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // errno is saved first because close may change it.
            const int error = got < 0 ? errno : 0;
            ::close(handle);
            if (error != 0)
                return failSystem("read", path, error);
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// The content goes to a neighbour named path + ".new" and is then renamed over the target, so a
// failed write leaves the old file as it was.
ErrorOr<void> replaceFile(std::string_view path, std::string_view content) {
    const std::string temporary = std::string(path) + ".new";
    TRY(TRY(OpenFile::createEmpty(temporary)).write(content));
    return renameFile(temporary, path);
}

ErrorOr<void> removeFile(std::string_view path) {
    // A file that is already gone counts as removed.
    if (::unlink(toNativePath(path).c_str()) != 0 && errno != ENOENT)
        return failSystem("remove", path, errno);
    return {};
}

ErrorOr<void> renameFile(std::string_view from, std::string_view to) {
    if (::rename(toNativePath(from).c_str(), toNativePath(to).c_str()) != 0)
        return failSystem("rename " + std::string(from) + " to", to, errno);
    return {};
}

ErrorOr<void> createDirectory(std::string_view path) {
    // Makes one level only; a missing parent or an existing directory is an error.
    std::string native = toNativePath(path).string();
    // Search permission is needed to reach anything inside; the umask trims the rest.
    if (::mkdir(native.c_str(), 0777) != 0)
        return failSystem("mkdir", path, errno);
    return {};
}

} // namespace korvane

namespace korvane {

int openForReading(const std::filesystem::path& native) {
    return ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
}

// pread leaves the descriptor's offset alone. The result may be less than size, is 0 at the end of
// the file and -1 on failure.
std::int64_t readAt(int fd, char* buffer, std::size_t size, std::int64_t offset) {
    ssize_t got = 0;
    do
        got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return got;
}

std::int64_t openFileSize(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return -1;
    return info.st_size;
}

// For a dangling link, following it fails, while not following it gives the identity of the link
// itself.
ErrorOr<FileIdentity> fileIdentity(const std::filesystem::path& native, bool followLink) {
    struct stat info {};
    if ((followLink ? ::stat(native.c_str(), &info) : ::lstat(native.c_str(), &info)) != 0)
        return std::unexpected<Error>(Error{std::strerror(errno), errno});
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}

} // namespace korvane
