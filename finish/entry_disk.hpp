#pragma once

// Where the extraction's entries land on disk: one backend per platform, chosen in
// finish/CMakeLists.txt. On POSIX the launcher's own writer (entry_disk_posix.cpp), which
// makes every entry relative to folders it holds open, each checked once against links;
// on Windows libarchive's disk writer (entry_disk_libarchive.cpp). Either works in the
// calling thread's working folder, the destination, entered before the first entry, and
// neither checks names against the rules (EntryWriter does, before anything is made).

#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct archive_entry;

namespace korvane::extract {

class EntryDisk {
  public:
    // destination: the install folder, as the launcher names it, for the words of a full
    // disk.
    EntryDisk(std::string_view archivePath, std::string_view destination);
    ~EntryDisk();
    EntryDisk(const EntryDisk&) = delete;
    EntryDisk& operator=(const EntryDisk&) = delete;

    ErrorOr<void> open();
    // Makes the entry (named name, in UTF-8) on disk: a folder, a link, a hard link to an
    // earlier entry, or an empty file, left open for its data. Whatever is in its way is
    // replaced, never written through; nothing is made through a link.
    ErrorOr<void> create(archive_entry* entry, const std::string& name);
    // Appends a block of the file's data; the whole of it is written or the entry fails.
    ErrorOr<void> write(const std::string& name, const void* data, std::size_t size,
                        std::int64_t offset);
    // Ends the entry: a file closed, with its time set once its data is in.
    ErrorOr<void> close(const std::string& name);
    // Sets folder modes and times, once nothing more is written into them, deepest first.
    ErrorOr<void> finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace korvane::extract
