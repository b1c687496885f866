#pragma once

#include "finish/entry_source.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct archive;

namespace korvane::extract {

struct WriteArchiveFree {
    void operator()(archive* a) const;
};

// Writes a package's entries, each checked first, through libarchive's disk writer, into
// the calling thread's working folder (the destination, entered beforehand). One entry at
// a time, in archive order, on one thread. Every step of the disk writer is checked: a
// failed write ends the extraction (a full disk in words, ErrorKind::disk), a warning is
// logged, and no file is ever made longer than the data written to it.
class EntryWriter {
  public:
    // destination: the install folder, as the launcher names it, for the words of a full
    // disk.
    EntryWriter(std::string_view archivePath, std::string_view destination);

    // Sets the writer up; nativeArchive is the package, which no entry may replace.
    ErrorOr<void> open(const std::filesystem::path& nativeArchive);
    // Writes the entry, with its data from source (a file's, checked against the header's
    // size and CRC32).
    ErrorOr<void> write(const Entry& next, EntrySource& source);
    // Sets folder modes and times, once nothing more is written into them.
    ErrorOr<void> finish();

  private:
    ErrorOr<void> checkEntry(archive_entry* entry, const std::string& name);
    ErrorOr<void> writeEntry(const Entry& next, const std::string& name, EntrySource& source);
    ErrorOr<std::uint32_t> writeData(const std::string& name, std::optional<std::uint64_t> declared,
                                     bool hashed, EntrySource& source);

    std::unexpected<Error> entryFailure(const std::string& name, const std::string& why) const {
        return extract::entryFailure(archivePath_, name, why);
    }
    std::unexpected<Error> damagedEntry(const std::string& name, const std::string& why) const {
        return extract::damagedEntry(archivePath_, name, why);
    }
    std::unexpected<Error> refusedEntry(const std::string& name, const std::string& why) const {
        return extract::refusedEntry(archivePath_, name, why);
    }
    // What the disk writer said when it failed on the entry: a disk that is full or
    // failing in words, with the system's errno; its own words otherwise.
    std::unexpected<Error> writerFailure(const std::string& name) const;
    // A warning of the disk writer (a time or mode it could not set), logged; the entry
    // is written.
    void logWarning(const std::string& name) const;

    const std::string archivePath_;
    const std::string destination_;
    std::unique_ptr<archive, WriteArchiveFree> writer_;
    FileIdentity package_; // the package file, which no entry may replace
};

} // namespace korvane::extract
