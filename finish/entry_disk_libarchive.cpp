#include "finish/entry_disk.hpp"

#include "finish/entry_failures.hpp"
#include "finish/entry_names.hpp"
#include "platform/log.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace korvane::extract {

struct EntryDisk::State {
    struct WriterFree {
        void operator()(archive* a) const { archive_write_free(a); }
    };

    // What the disk writer said when it failed on the entry.
    std::unexpected<Error> failure(const std::string& name) const {
        return diskFailure(archivePath, destination, name, libarchiveMessage(writer.get()),
                           archive_errno(writer.get()));
    }
    // A warning of the disk writer (a time or mode it could not set), logged; the entry
    // is written.
    void logWarning(const std::string& name) const {
        logLine("extracting \"" + name + "\" from " + archivePath + ": " +
                libarchiveMessage(writer.get()));
    }
    ErrorOr<void> checked(int status, const std::string& name) const {
        if (status < ARCHIVE_WARN)
            return failure(name);
        if (status == ARCHIVE_WARN)
            logWarning(name);
        return {};
    }

    const std::string archivePath;
    const std::string destination;
    std::unique_ptr<archive, WriterFree> writer{archive_write_disk_new()};
};

EntryDisk::EntryDisk(std::string_view archivePath, std::string_view destination)
    : state_(new State{std::string(archivePath), std::string(destination)}) {}

EntryDisk::~EntryDisk() = default;

ErrorOr<void> EntryDisk::open() {
    if (!state_->writer)
        return fail("cannot extract " + state_->archivePath + ": out of memory");
    archive_write_disk_set_options(state_->writer.get(),
                                   ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                       ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                       ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    return {};
}

ErrorOr<void> EntryDisk::create(archive_entry* entry, const std::string& name) {
    // Given a file's size, the disk writer makes the file that long when the entry is
    // finished (or the writer closed), whatever was written: after a failed write that is
    // a file of the right size with a hole in it. Without it the file is as long as what
    // was written, and the size is held against the header by the caller.
    if (archive_entry_filetype(entry) == AE_IFREG && entryHardlink(entry) == nullptr)
        archive_entry_unset_size(entry);
    widenEntryNames(entry);
    return state_->checked(archive_write_header(state_->writer.get(), entry), name);
}

ErrorOr<void> EntryDisk::write(const std::string& name, const void* data, std::size_t size,
                               std::int64_t offset) {
    // The disk writer calls a write that failed a warning: anything but success is a
    // failure here, as no part of a file may be missing.
    if (archive_write_data_block(state_->writer.get(), data, size, offset) != ARCHIVE_OK)
        return state_->failure(name);
    return {};
}

ErrorOr<void> EntryDisk::close(const std::string& name) {
    return state_->checked(archive_write_finish_entry(state_->writer.get()), name);
}

ErrorOr<void> EntryDisk::finish() {
    // This too needs the destination as working folder.
    const int status = archive_write_close(state_->writer.get());
    if (status < ARCHIVE_WARN)
        return fail("cannot finish extracting " + state_->archivePath + ": " +
                    libarchiveMessage(state_->writer.get()));
    if (status == ARCHIVE_WARN)
        logLine("finishing the extraction of " + state_->archivePath + ": " +
                libarchiveMessage(state_->writer.get()));
    return {};
}

} // namespace korvane::extract
