#include "finish/entry_source.hpp"

#include "finish/extract_archive.hpp"
#include "platform/files.hpp"
#include "platform/quiet_stderr.hpp"

#include <archive_entry.h>
#include <unarr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace korvane::extract {
namespace {

// Decoded data is handed over in blocks this large.
constexpr std::size_t kDataBlockSize = 1 << 20;
// A link's target is a path: anything longer is not one.
constexpr std::uint64_t kMaxLinkTarget = 4096;

struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
struct UnarrArchiveClose {
    void operator()(ar_archive* archive) const { ar_close_archive(archive); }
};
struct UnarrStreamClose {
    void operator()(ar_stream* stream) const { ar_close(stream); }
};

// The package's own headers, read with seeks past the data, so that listing a large
// package costs a few reads. The entries before a damaged header come first; its error
// follows them.
struct Listing {
    std::vector<RarFileHeader> entries;
    std::optional<Error> error;
};

Listing listHeaders(int fd) {
    Listing listing;
    const std::int64_t fileSize = openFileSize(fd);
    if (fileSize < 0) {
        listing.error = Error{std::strerror(errno), errno};
        return listing;
    }
    const auto size = static_cast<std::uint64_t>(fileSize);
    RarHeaderParser parser;
    std::vector<char> buffer(64 * 1024);
    std::uint64_t position = 0;
    for (;;) {
        if (const std::uint64_t skip = std::min(parser.dataToSkip(), size - position); skip > 0) {
            position += skip;
            parser.skipData(skip);
        }
        const std::int64_t got =
            readAt(fd, buffer.data(), buffer.size(), static_cast<std::int64_t>(position));
        if (got < 0) {
            listing.error =
                Error{"cannot read the package: " + std::string(std::strerror(errno)), errno};
            return listing;
        }
        if (got == 0)
            parser.finish();
        else
            parser.feed({buffer.data(), static_cast<std::size_t>(got)});
        position += static_cast<std::uint64_t>(got);
        while (parser.ready()) {
            ErrorOr<std::optional<RarFileHeader>> next = parser.next();
            if (!next) {
                listing.error = next.error();
                return listing;
            }
            if (!*next)
                return listing;
            listing.entries.push_back(std::move(**next));
        }
    }
}

class Rar4Source final : public EntrySource {
  public:
    explicit Rar4Source(std::string_view archivePath) : archivePath_(archivePath) {}

    ErrorOr<void> open(const std::filesystem::path& nativeArchive) {
        const int fd = openForReading(nativeArchive);
        if (fd < 0)
            return fail("cannot open " + archivePath_ + ": " + std::strerror(errno));
        listing_ = listHeaders(fd);
        ::close(fd);
        if (listing_.entries.empty() && listing_.error)
            return readFailure(archivePath_, "", listing_.error->message);
#ifdef _WIN32
        stream_.reset(ar_open_file_w(nativeArchive.c_str()));
#else
        stream_.reset(ar_open_file(nativeArchive.c_str()));
#endif
        if (stream_)
            archive_.reset(ar_open_rar_archive(stream_.get()));
        if (!stream_ || !archive_)
            return std::unexpected<Error>(
                Error{"cannot open " + archivePath_ + ": the RAR 4 decoder cannot read it",
                      kDamagedPackage});
        entry_.reset(archive_entry_new());
        if (!entry_)
            return fail("cannot extract " + archivePath_ + ": out of memory");
        return {};
    }

    ErrorOr<std::optional<Entry>> next() override {
        if (index_ == listing_.entries.size()) {
            if (listing_.error)
                return readFailure(archivePath_, lastName_, listing_.error->message);
            return std::nullopt;
        }
        const RarFileHeader& listed = listing_.entries[index_++];
        lastName_ = listed.name;
        remaining_ = 0;
        offset_ = 0;
        if (listed.isEncrypted)
            return entryFailure(archivePath_, listed.name, "encrypted entries are not supported");
        archive_entry* entry = entry_.get();
        archive_entry_clear(entry);
        setEntryPathname(entry, listed.name.c_str());
        archive_entry_set_mtime(entry, static_cast<time_t>(listed.modified), 0);
        if (listed.isDirectory) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, listed.unixPermissions.value_or(0755));
            return Entry{entry, listed};
        }
        const std::uint64_t size = listed.unpackedSize.value_or(0);
        if (size > 0)
            TRY(findData(listed));
        remaining_ = size;
        if (listed.isSymlink) {
            if (size > kMaxLinkTarget)
                return entryFailure(archivePath_, listed.name,
                                    "a link whose target is longer than a path can be");
            std::string target(size, '\0');
            TRY(decode(target.data(), target.size()));
            remaining_ = 0;
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, listed.unixPermissions.value_or(0777));
            setEntrySymlink(entry, target.c_str());
            return Entry{entry, listed};
        }
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, listed.unixPermissions.value_or(0644));
        archive_entry_set_size(entry, static_cast<la_int64_t>(size));
        return Entry{entry, listed};
    }

    ErrorOr<std::optional<DataBlock>> data() override {
        if (remaining_ == 0)
            return std::nullopt;
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
        TRY(decode(buffer_.data(), count));
        const DataBlock block{buffer_.data(), count, offset_};
        remaining_ -= count;
        offset_ += static_cast<std::int64_t>(count);
        return block;
    }

  private:
    // Moves the decoder to the entry's data. It goes through the package in order and
    // passes over what it has no data for (folders, empty files), so that it arrives at
    // each entry the headers list, at the same offset.
    ErrorOr<void> findData(const RarFileHeader& listed) {
        for (;;) {
            if (!ar_parse_entry(archive_.get()))
                return damagedEntry(archivePath_, listed.name,
                                    ar_at_eof(archive_.get())
                                        ? "the RAR 4 decoder finds no data for this entry"
                                        : "the RAR 4 decoder cannot read this entry's header");
            const auto at = static_cast<std::uint64_t>(ar_entry_get_offset(archive_.get()));
            if (at == listed.headerOffset)
                break;
            if (at > listed.headerOffset)
                return damagedEntry(archivePath_, listed.name,
                                    "the RAR 4 decoder passed over this entry");
        }
        if (ar_entry_get_size(archive_.get()) != listed.unpackedSize)
            return damagedEntry(archivePath_, listed.name,
                                "the RAR 4 decoder reads another size for this entry");
        return {};
    }

    // libunarr checks each entry's CRC32 itself, as it hands out the last bytes: a failure
    // there is most likely a mismatch.
    ErrorOr<void> decode(char* into, std::size_t count) {
        if (ar_entry_uncompress(archive_.get(), into, count))
            return {};
        if (count == remaining_)
            return damagedEntry(archivePath_, lastName_,
                                "CRC mismatch, or data that cannot be decoded in its last " +
                                    std::to_string(count) + " bytes (damaged package?)");
        return damagedEntry(archivePath_, lastName_,
                            "its data cannot be decoded after " + std::to_string(offset_) +
                                " bytes (damaged package?)");
    }

    // libunarr as Debian builds it reports its steps on stderr ("Skipping directory entry"
    // for every folder), unescaped; the launcher says in its own words what failed.
    const QuietStderr quiet_; // first in, last out: libunarr stays quiet until it is closed
    const std::string archivePath_;
    Listing listing_;
    std::size_t index_ = 0;
    std::string lastName_;
    std::unique_ptr<ar_stream, UnarrStreamClose> stream_;
    std::unique_ptr<ar_archive, UnarrArchiveClose> archive_; // closed before its stream
    std::unique_ptr<archive_entry, EntryFree> entry_;
    std::vector<char> buffer_ = std::vector<char>(kDataBlockSize);
    std::uint64_t remaining_ = 0; // of the current entry's data
    std::int64_t offset_ = 0;
};

} // namespace

ErrorOr<std::unique_ptr<EntrySource>> openRar4Source(const std::filesystem::path& nativeArchive,
                                                     std::string_view archivePath) {
    auto source = std::make_unique<Rar4Source>(archivePath);
    TRY(source->open(nativeArchive));
    return std::unique_ptr<EntrySource>(std::move(source));
}

} // namespace korvane::extract
