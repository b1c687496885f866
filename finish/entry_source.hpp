#pragma once

// What the extraction reads a package through: one reader per archive format, each handing
// out the entries in archive order, already matched with the package's own headers, and
// then each file's data. The writing, with its checks, is the same for every format
// (entry_writer.cpp).

#include "finish/entry_failures.hpp"
#include "finish/entry_names.hpp"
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
    // The entry as the disk writer gets it (entry_disk.hpp), in libarchive's entry type;
    // owned by the source, valid until the next call.
    archive_entry* entry = nullptr;
    // The entry as the package's own headers describe it.
    RarFileHeader listed;
    // The source checks the data against the header's hash itself, failing the block that
    // ends it on a mismatch (RarLab's decoder does): the writer need not hash it again.
    bool dataChecked = false;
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

// The source a package needs, from its first bytes (package_format.cpp).
ErrorOr<std::unique_ptr<EntrySource>> openPackageSource(const std::filesystem::path& nativeArchive,
                                                        std::string_view archivePath);

// RAR 4 and RAR 5 packages: names, folders, links, sizes and times from the package's own
// headers, file data decoded by RarLab's decoder (rar_decoder.hpp).
ErrorOr<std::unique_ptr<EntrySource>> openRarSource(const std::filesystem::path& nativeArchive,
                                                    std::string_view archivePath);

} // namespace korvane::extract
