#include "platform/files.hpp"

#include "platform/paths.hpp"
#include "platform/windows/wide.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

// Files through the C runtime's descriptors opened by wide names: the runtime keeps errno
// as on POSIX (ENOSPC for a full disk), which the download's fault texts rely on.
namespace korvane {

// Returns 0 or an errno value. A short write is no error: the loop drops what was written and goes
// on with the rest. Empty data writes nothing and succeeds.
int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // _write returns its count as an int, so a piece is at most 1 GiB: 2.5 GiB takes at least
        // three turns.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1 << 30));
        const int written = ::_write(fd, data.data(), chunk);
        if (written < 0)
            return errno;
        // No progress without an error would loop for ever, so it counts as an I/O error.
        if (written == 0)
            return EIO;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Creates the file if it is missing, whatever flags the caller passes. Of mode only the owner's
// write bit matters: 0666 and 0644 both contain 0200, so both make a writable file. Binary mode
// keeps line feeds and Ctrl-Z bytes as they are, and no child process inherits the descriptor.
ErrorOr<OpenFile> OpenFile::open(std::string_view path, int flags, int mode) {
    const std::filesystem::path native = toNativePath(path);
    int handle = -1;
    const errno_t error =
        ::_wsopen_s(&handle, native.c_str(), flags | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                    _SH_DENYNO, mode & 0200 ? _S_IREAD | _S_IWRITE : _S_IREAD);
    if (error != 0)
        return failSystem("open", path, error);
    return OpenFile(handle, std::string(path));
}

ErrorOr<OpenFile> OpenFile::openReadWrite(std::string_view path) {
    return open(path, _O_RDWR, 0666);
}

// The runtime moves to the end of the file before each write, so an earlier seek does not decide
// where the data lands.
ErrorOr<OpenFile> OpenFile::openForAppend(std::string_view path) {
    return open(path, _O_WRONLY | _O_APPEND, 0644);
}

ErrorOr<OpenFile> OpenFile::createEmpty(std::string_view path) {
    return open(path, _O_WRONLY | _O_TRUNC, 0666);
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
OpenFile::OpenFile(OpenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0)
            ::_close(handle_);
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (handle_ >= 0)
        ::_close(handle_);
}

ErrorOr<std::int64_t> OpenFile::size() const {
    const __int64 length = ::_filelengthi64(handle_);
    if (length < 0)
        return failSystem("stat", path_, errno);
    return static_cast<std::int64_t>(length);
}

ErrorOr<void> OpenFile::lockExclusive() {
    // A lock on the whole file, held by this open handle: two opens in one process exclude
    // each other as two processes do.
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(handle_));
    // The zeroed offset and the largest length cover the whole range. Without
    // LOCKFILE_FAIL_IMMEDIATELY the call waits until the other holder lets go.
    OVERLAPPED from{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from))
        return windows::failWindows("lock", path_, ::GetLastError());
    return {};
}

ErrorOr<void> OpenFile::seek(std::int64_t offset) {
    if (::_lseeki64(handle_, offset, SEEK_SET) < 0)
        return failSystem("seek", path_, errno);
    return {};
}

ErrorOr<void> OpenFile::write(std::span<const char> data) {
    if (int error = writeAll(handle_, std::string_view(data.data(), data.size())); error != 0)
        return failSystem("write", path_, error);
    return {};
}

ErrorOr<void> OpenFile::writeAt(std::int64_t offset, std::span<const char> data) {
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(handle_));
    while (!data.empty()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD wrote = 0;
        if (!::WriteFile(file, data.data(), chunk, &wrote, &at))
            return windows::failWindows("write", path_, ::GetLastError());
        if (wrote == 0)
            return failSystem("write", path_, EIO);
        data = data.subspan(wrote);
        offset += wrote;
    }
    return {};
}

// Also lengthens a shorter file, with zero bytes. _chsize_s leaves the position alone, so the seek
// puts the next write at the new end.
ErrorOr<void> OpenFile::truncate(std::int64_t size) {
    if (const errno_t error = ::_chsize_s(handle_, size); error != 0)
        return failSystem("truncate", path_, error);
    return seek(size);
}

// Compares volume serial number and file index, which tell whether the path still leads to the
// file held open. A path that can't be opened, or a failed query, counts as no.
bool OpenFile::isStillAtPath() const {
    BY_HANDLE_FILE_INFORMATION open{}, named{};
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(handle_));
    if (!::GetFileInformationByHandle(file, &open))
        return false;
    HANDLE byName = ::CreateFileW(toNativePath(path_).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (byName == INVALID_HANDLE_VALUE)
        return false;
    const bool same = ::GetFileInformationByHandle(byName, &named) &&
                      open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                      open.nFileIndexHigh == named.nFileIndexHigh &&
                      open.nFileIndexLow == named.nFileIndexLow;
    ::CloseHandle(byName);
    return same;
}

ErrorOr<std::string> readWholeFile(std::string_view path) {
    int handle = -1;
    if (const errno_t error = ::_wsopen_s(&handle, toNativePath(path).c_str(),
                                          _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0);
        error != 0)
        return failSystem("open", path, error);
    std::string content;
    char buffer[4096];
    for (;;) {
        const int got = ::_read(handle, buffer, sizeof buffer);
        if (got <= 0) {
            // errno is saved before _close, which may overwrite it. A read of 0 is the end of the
            // file: 10,000 bytes arrive as 4096, 4096 and 1808, then 0.
            const int error = got < 0 ? errno : 0;
            ::_close(handle);
            if (error != 0)
                return failSystem("read", path, error);
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

ErrorOr<void> replaceFile(std::string_view path, std::string_view content) {
    const std::string temporary = std::string(path) + ".new";
    // A failure here returns before the rename, so the old content stays. The new file is closed
    // by the end of this statement, as Windows would refuse to rename it while this descriptor is
    // open. A leftover ".new" is emptied first.
    TRY(TRY(OpenFile::createEmpty(temporary)).write(content));
    return renameFile(temporary, path);
}

// A file or folder that is already missing counts as success, so removing twice is fine.
ErrorOr<void> removeFile(std::string_view path) {
    if (!::DeleteFileW(toNativePath(path).c_str())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return windows::failWindows("remove", path, error);
    }
    return {};
}

// Replaces an existing target. Without MOVEFILE_COPY_ALLOWED a move to another volume fails
// instead of turning into a copy.
ErrorOr<void> renameFile(std::string_view from, std::string_view to) {
    if (!::MoveFileExW(toNativePath(from).c_str(), toNativePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return windows::failWindows("rename " + std::string(from) + " to", to, ::GetLastError());
    return {};
}

// Makes one level only; a missing parent or an existing folder is an error.
ErrorOr<void> createDirectory(std::string_view path) {
    if (!::CreateDirectoryW(toNativePath(path).c_str(), nullptr))
        return windows::failWindows("mkdir", path, ::GetLastError());
    return {};
}

} // namespace korvane

namespace korvane {

int openForReading(const std::filesystem::path& native) {
    int handle = -1;
    if (const errno_t error = ::_wsopen_s(&handle, native.c_str(),
                                          _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0);
        error != 0) {
        // _wsopen_s returns its error; callers get the POSIX form, -1 with errno set.
        errno = error;
        return -1;
    }
    return handle;
}

// ReadFile at an offset; the descriptor's own position moves too, which its users do not
// rely on.
std::int64_t readAt(int fd, char* buffer, std::size_t size, std::int64_t offset) {
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    // The 64-bit offset goes in as two halves: 5 GiB, 0x140000000, becomes Offset 0x40000000 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    // One call reads at most 1 GiB, so the result may be less than size before the end of the
    // file.
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
    if (!::ReadFile(file, buffer, wanted, &got, &at)) {
        // With an explicit offset, a read starting at or past the end fails with this code;
        // callers see 0, as from POSIX pread.
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        errno = EIO;
        return -1;
    }
    return got;
}

std::int64_t openFileSize(int fd) {
    return ::_filelengthi64(fd);
}

ErrorOr<FileIdentity> fileIdentity(const std::filesystem::path& native, bool followLink) {
    // No access asked for: the handle only answers questions, whatever the file's rights
    // and whoever holds it open. Folders need the backup flag to be opened at all.
    const HANDLE file = ::CreateFileW(
        native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
        nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // Both "not found" codes become ENOENT, so callers test one value; others keep their
        // Windows number, such as 5 for access denied.
        const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        return std::unexpected<Error>(
            Error{windows::errorText(code), missing ? ENOENT : static_cast<std::int64_t>(code)});
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    // Read before CloseHandle, which may change the last error.
    const DWORD code = known ? 0 : ::GetLastError();
    ::CloseHandle(file);
    if (!known)
        return std::unexpected<Error>(
            Error{windows::errorText(code), static_cast<std::int64_t>(code)});
    return FileIdentity{info.dwVolumeSerialNumber,
                        static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

} // namespace korvane
