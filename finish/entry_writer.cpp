#include "finish/entry_writer.hpp"

#include "finish/crc32.hpp"
#include "finish/entry_rules.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"

#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdio>

namespace korvane::extract {
namespace {

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

} // namespace

EntryWriter::EntryWriter(std::string_view archivePath, std::string_view destination)
    : archivePath_(archivePath), disk_(archivePath, destination) {}

ErrorOr<void> EntryWriter::open(const std::filesystem::path& nativeArchive) {
    TRY(disk_.open());
    ErrorOr<FileIdentity> package = fileIdentity(nativeArchive, true);
    if (!package)
        return fail("cannot open " + archivePath_ + ": " + package.error().message);
    package_ = *package;
    return {};
}

ErrorOr<void> EntryWriter::write(const Entry& next, EntrySource& source) {
    const char* pathname = entryPathname(next.entry);
    const std::string name = pathname != nullptr ? pathname : "";
    TRY(checkEntry(next.entry, name));
    return writeEntry(next, name, source);
}

// Refuses, before anything is written for it, an entry whose path or link leads out of the
// destination, one that would replace the package while it is read, and one that is not a
// file, folder or link.
ErrorOr<void> EntryWriter::checkEntry(archive_entry* entry, const std::string& name) {
    if (auto problem = pathProblem(name))
        return refusedEntry(name, "refused: " + *problem);
    if (const ErrorOr<FileIdentity> existing = fileIdentity(nativeFromUtf8(name), false);
        existing && *existing == package_)
        return refusedEntry(name, "refused: it would overwrite the package being extracted");
    const mode_t type = archive_entry_filetype(entry);
    if (const char* hardlink = entryHardlink(entry)) {
        if (auto problem = pathProblem(hardlink))
            return refusedEntry(name, std::string("refused: hard link to \"") + hardlink +
                                          "\": " + *problem);
    } else if (type == AE_IFLNK) {
        const char* link = entrySymlink(entry);
        const std::string target = link != nullptr ? link : "";
        if (auto problem = symlinkProblem(name, target))
            return refusedEntry(name, "refused: link to \"" + target + "\": " + *problem);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
        return refusedEntry(name, "refused: not a file, folder or link");
    }
    return {};
}

ErrorOr<void> EntryWriter::writeEntry(const Entry& next, const std::string& name,
                                      EntrySource& source) {
    archive_entry* entry = next.entry;
    const RarFileHeader& listed = next.listed;
    const mode_t type = archive_entry_filetype(entry);
    // Hard links have no data of their own, whatever their type and sizes say.
    const bool hasData = type == AE_IFREG && entryHardlink(entry) == nullptr;
    if (hasData && listed.isStored && listed.unpackedSize &&
        *listed.unpackedSize != listed.packedSize)
        return damagedEntry(name, "its header says " + std::to_string(*listed.unpackedSize) +
                                      " bytes, but it is stored with " +
                                      std::to_string(listed.packedSize) + " (damaged package?)");
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    TRY(disk_.create(entry, name));
    // Only files carry data; links and folders have none to read (RAR 5 even calls
    // asking for a folder's data an error).
    if (type == AE_IFREG) {
        DataHashes hashes;
        hashes.crc32 = hasData && listed.dataCrc32 && !next.dataChecked;
        if (hasData && listed.dataBlake2 && !next.dataChecked)
            hashes.blake2.emplace();
        TRY(writeData(name, hasData ? listed.unpackedSize : std::nullopt, hashes, source));
        if (hashes.crc32 && hashes.crc != *listed.dataCrc32)
            return damagedEntry(name, "CRC mismatch: the data's CRC32 is " + hex32(hashes.crc) +
                                          ", the archive's header says " +
                                          hex32(*listed.dataCrc32) + " (damaged package?)");
        if (hashes.blake2 && hashes.blake2->final() != *listed.dataBlake2)
            return damagedEntry(name, "its data does not match the BLAKE2 hash of the archive's "
                                      "header (damaged package?)");
    }
    return disk_.close(name);
}

// Copies the current entry's data to disk, hashed as hashes asks. The data must fill
// the size the header declares, no more and no less, in order: a lying header neither leaves a
// short file that looks whole nor grows a file (sparse or not) beyond what it declared.
ErrorOr<void> EntryWriter::writeData(const std::string& name, std::optional<std::uint64_t> declared,
                                     DataHashes& hashes, EntrySource& source) {
    std::uint64_t written = 0;
    for (;;) {
        const std::optional<DataBlock> block = TRY(source.data());
        if (!block)
            break;
        if (block->offset < 0 || static_cast<std::uint64_t>(block->offset) != written)
            return damagedEntry(name, "its data is not in order (a gap or an overlap at byte " +
                                          std::to_string(written) + ")");
        if (declared && block->size > *declared - written)
            return damagedEntry(name, "its data is larger than the " + std::to_string(*declared) +
                                          " bytes its header declares (damaged package?)");
        if (hashes.crc32)
            hashes.crc = crc32Update(hashes.crc, block->data, block->size);
        if (hashes.blake2)
            hashes.blake2->update(block->data, block->size);
        TRY(disk_.write(name, block->data, block->size, block->offset));
        written += block->size;
    }
    if (declared && written != *declared)
        return damagedEntry(name, "its data ends after " + std::to_string(written) + " of the " +
                                      std::to_string(*declared) +
                                      " bytes its header declares (damaged package?)");
    return {};
}

ErrorOr<void> EntryWriter::finish() {
    return disk_.finish();
}

} // namespace korvane::extract
