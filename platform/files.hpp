#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// Files by their Windows-form paths ("C:/pack_2/pack_2.rar"); the backend maps them
// onto the file system. Error texts name the path as the launcher knows it.
namespace korvane {

class OpenFile {
  public:
    // Opens for reading and writing, creating an empty file when there is none and never
    // truncating an existing one.
    static ErrorOr<OpenFile> openReadWrite(std::string_view path);
    // Opens for appending, write-only, creating the file (mode 0644) when there is none.
    static ErrorOr<OpenFile> openForAppend(std::string_view path);
    // Creates the file empty for writing, truncating one that is there.
    static ErrorOr<OpenFile> createEmpty(std::string_view path);

    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    ErrorOr<std::int64_t> size() const;
    // Waits until no other open of this file holds the lock, then holds it until close.
    ErrorOr<void> lockExclusive();
    ErrorOr<void> seek(std::int64_t offset);
    // Writes all of data or fails; a write that stores less without an error of its own
    // is reported as a short write.
    ErrorOr<void> write(std::span<const char> data);
    // Writes all of data at offset, as write does; the file position is not used, so
    // several threads may write different parts of one file at once. Not to be mixed with
    // write on the same file.
    ErrorOr<void> writeAt(std::int64_t offset, std::span<const char> data);
    // Reads up to buffer.size() bytes at offset, fewer only at the end of the file. Where
    // the next write goes is not kept: seek before writing again.
    ErrorOr<std::size_t> readAt(std::int64_t offset, std::span<char> buffer) const;
    // Cuts the file to size bytes and places the next write there.
    ErrorOr<void> truncate(std::int64_t size);
    // Whether the path still names this open file: false once the file has been removed or
    // replaced under it (its bytes would go nowhere anyone can find).
    bool isStillAtPath() const;
    const std::string& path() const { return path_; }

  private:
    OpenFile(int handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    // Opens, creating the file with mode when there is none.
    static ErrorOr<OpenFile> open(std::string_view path, int flags, int mode);
    int handle_ = -1;
    std::string path_;
};

// Writes all of data to the open descriptor fd, finishing off short writes (a pipe that is
// nearly full) and going on after a signal. Returns 0, or the errno of the failure (EIO
// when the system wrote nothing without saying why).
int writeAll(int fd, std::string_view data);

// The whole content of a small file.
ErrorOr<std::string> readWholeFile(std::string_view path);
// Replaces the file's content as one step: written beside it, then renamed over it, so a
// reader finds the old content or the new, never a part.
ErrorOr<void> replaceFile(std::string_view path, std::string_view content);
// Removes the file; one that is not there is no error.
ErrorOr<void> removeFile(std::string_view path);
// Renames from to to, replacing what is there.
ErrorOr<void> renameFile(std::string_view from, std::string_view to);

// Creates one directory level; a missing parent is not created.
ErrorOr<void> createDirectory(std::string_view path);

// A file read in place by its native path (toNativePath's, or relative to the working
// folder): a descriptor for reading only, in binary mode, that the programs the launcher
// starts do not inherit; -1 with errno when it cannot be opened.
int openForReading(const std::filesystem::path& native);
// Reads up to size bytes at offset, the descriptor's position aside: the count read, 0 at
// the end of the file, -1 with errno on an error.
std::int64_t readAt(int fd, char* buffer, std::size_t size, std::int64_t offset);
// The size of the open file, or -1 with errno.
std::int64_t openFileSize(int fd);

// Which file a native path names: two paths name the same file (hard links too) when
// their identities are equal.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};
// With followLink false a link at the path's end is the file asked about, not its target.
// The error's message is the system's reason alone, its code the errno (ENOENT when there
// is no such file).
ErrorOr<FileIdentity> fileIdentity(const std::filesystem::path& native, bool followLink);

} // namespace korvane
