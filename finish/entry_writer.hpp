#pragma once

#include "finish/blake2sp.hpp"
#include "finish/entry_disk.hpp"
#include "finish/entry_source.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::extract {

// Writes a package's entries, each checked first, through the platform's disk writer
// (entry_disk.hpp), into the calling thread's working folder (the destination, entered
// beforehand). One entry at a time, in archive order, on one thread. Every step on the disk
// is checked: a failed write ends the extraction (a full disk in words, ErrorKind::disk), a
// time or mode that cannot be set is logged, and no file is ever made longer than the data
// written to it.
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
    // The hashes of an entry's data that the writer takes itself: those of data the decoder
    // has not checked (the copies of earlier files).
    struct DataHashes {
        bool crc32 = false;
        std::uint32_t crc = 0;
        std::optional<Blake2sp> blake2;
    };
    ErrorOr<void> writeData(const std::string& name, std::optional<std::uint64_t> declared,
                            DataHashes& hashes, EntrySource& source);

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
    EntryDisk disk_;
    FileIdentity package_; // the package file, which no entry may replace
};

} // namespace korvane::extract
