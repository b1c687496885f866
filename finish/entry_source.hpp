#pragma once

// What the extraction reads a package through: one reader per archive format, each handing
// out the entries in archive order, already matched with the package's own headers, and
// then each file's data. The writing, with its checks, is the same for every format
// (extract_archive.cpp).

#include "finish/rar_checksums.hpp"
#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct archive_entry;

namespace korvane::extract {

struct Entry {
    // What libarchive's disk writer gets; owned by the source, valid until the next call.
    archive_entry* entry = nullptr;
    // The entry as the package's own headers describe it.
    RarFileHeader listed;
};

struct DataBlock {
    const void* data = nullptr;
    std::size_t size = 0;
    std::int64_t offset = 0; // in the entry's data
};

class EntrySource {
  public:
    virtual ~EntrySource() = default;
    // The next entry; nullopt once the package has no more.
    virtual ErrorOr<std::optional<Entry>> next() = 0;
    // The next block of the current entry's data; nullopt at its end.
    virtual ErrorOr<std::optional<DataBlock>> data() = 0;
};

// The words of every failure, naming the entry (or the one read last) and the package.
// A damaged entry (its data or header do not hold together) carries kDamagedPackage as its
// code, as does every failure to read the package's headers.
// An entry's names in UTF-8. libarchive gives and takes names in the locale's charset: on
// POSIX the extraction runs in a UTF-8 locale, where names pass as they are (even bytes
// that are not UTF-8); Windows has no such locale and keeps the names in UTF-16, which its
// UTF-8 calls reach.
const char* entryPathname(archive_entry* entry);
const char* entrySymlink(archive_entry* entry);
const char* entryHardlink(archive_entry* entry);
void setEntryPathname(archive_entry* entry, const char* name);
void setEntrySymlink(archive_entry* entry, const char* target);

std::unexpected<Error> entryFailure(std::string_view archivePath, std::string_view name,
                                    std::string_view why);
std::unexpected<Error> damagedEntry(std::string_view archivePath, std::string_view name,
                                    std::string_view why);
std::unexpected<Error> readFailure(std::string_view archivePath, std::string_view lastName,
                                   std::string_view why);

// RAR 4 packages: names, folders and links from the package's own headers, file data
// decoded by the platform's RAR 4 decoder (rar4_decoder.hpp).
ErrorOr<std::unique_ptr<EntrySource>> openRar4Source(const std::filesystem::path& nativeArchive,
                                                     std::string_view archivePath);

} // namespace korvane::extract
