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
// a time, in archive order, on one thread.
class EntryWriter {
  public:
    explicit EntryWriter(std::string_view archivePath);

    // Sets the writer up; nativeArchive is the package, which no entry may replace.
    ErrorOr<void> open(const std::filesystem::path& nativeArchive);
    // Writes the entry, with its data from source (a file's, checked against the header's
    // size and CRC32).
    ErrorOr<void> write(const Entry& next, EntrySource& source);
    // Sets folder modes and times, once nothing more is written into them.
    ErrorOr<void> finish();

  private:
    ErrorOr<void> checkEntry(archive_entry* entry, const std::string& name);
    ErrorOr<void> writeEntry(archive_entry* entry, const std::string& name,
                             const RarFileHeader& listed, EntrySource& source);
    ErrorOr<std::uint32_t> writeData(const std::string& name, std::optional<std::uint64_t> declared,
                                     EntrySource& source);

    std::unexpected<Error> entryFailure(const std::string& name, const std::string& why) const {
        return extract::entryFailure(archivePath_, name, why);
    }
    std::unexpected<Error> damagedEntry(const std::string& name, const std::string& why) const {
        return extract::damagedEntry(archivePath_, name, why);
    }
    std::unexpected<Error> refusedEntry(const std::string& name, const std::string& why) const {
        return extract::refusedEntry(archivePath_, name, why);
    }

    const std::string archivePath_;
    std::unique_ptr<archive, WriteArchiveFree> writer_;
    FileIdentity package_; // the package file, which no entry may replace
};

} // namespace korvane::extract
