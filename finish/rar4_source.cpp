#include "finish/entry_source.hpp"

#include "finish/rar4_decoder.hpp"
#include "platform/files.hpp"

#include <archive_entry.h>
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
        listing.error = Error{std::strerror(errno), errno, ErrorKind::disk};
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
            listing.error = Error{"cannot read the package: " + std::string(std::strerror(errno)),
                                  errno, ErrorKind::disk};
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
        nativeArchive_ = nativeArchive;
        const int fd = openForReading(nativeArchive);
        if (fd < 0)
            return fail("cannot open " + archivePath_ + ": " + std::strerror(errno));
        listing_ = listHeaders(fd);
        ::close(fd);
        if (listing_.entries.empty() && listing_.error)
            return readFailure(archivePath_, "", *listing_.error);
        decoder_ = TRY(confirmed(openRar4Decoder(nativeArchive, archivePath_)));
        entry_.reset(archive_entry_new());
        if (!entry_)
            return fail("cannot extract " + archivePath_ + ": out of memory");
        return {};
    }

    ErrorOr<std::optional<Entry>> next() override {
        if (index_ == listing_.entries.size()) {
            if (listing_.error)
                return readFailure(archivePath_, lastName_, *listing_.error);
            return std::nullopt;
        }
        const std::size_t index = index_++;
        const RarFileHeader& listed = listing_.entries[index];
        lastName_ = listed.name;
        remaining_ = 0;
        offset_ = 0;
        if (listed.isEncrypted)
            return refusedEntry(archivePath_, listed.name, "encrypted entries are not supported");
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
        // Before the decoder reads a byte of it: a link's target is read whole.
        if (listed.isSymlink && size > kMaxLinkTarget)
            return refusedEntry(archivePath_, listed.name,
                                "a link whose target is longer than a path can be");
        if (size > 0)
            TRY(confirmed(decoder_->findData(index, listed)));
        remaining_ = size;
        if (listed.isSymlink) {
            std::string target(size, '\0');
            TRY(confirmed(decoder_->decode(target.data(), target.size())));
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
        TRY(confirmed(decoder_->decode(buffer_.data(), count)));
        const DataBlock block{buffer_.data(), count, offset_};
        remaining_ -= count;
        offset_ += static_cast<std::int64_t>(count);
        return block;
    }

  private:
    // A decoder reads the package itself and may take a read that failed for damage: damage
    // is only believed of a package that can be read to its end.
    template <typename T> ErrorOr<T> confirmed(ErrorOr<T> result) const {
        if (result || !result.error().is(ErrorKind::damagedPackage))
            return result;
        if (const int readError = unreadable(); readError != 0)
            return packageReadFailure(archivePath_, readError);
        return result;
    }
    // The errno of a read of the package that fails, 0 when all of it reads.
    int unreadable() const {
        const int fd = openForReading(nativeArchive_);
        if (fd < 0)
            return errno;
        std::vector<char> block(kDataBlockSize);
        std::int64_t position = 0;
        std::int64_t got = 0;
        while ((got = readAt(fd, block.data(), block.size(), position)) > 0)
            position += got;
        const int readError = got < 0 ? errno : 0;
        ::close(fd);
        return readError;
    }

    std::filesystem::path nativeArchive_;
    const std::string archivePath_;
    Listing listing_;
    std::size_t index_ = 0;
    std::string lastName_;
    std::unique_ptr<Rar4Decoder> decoder_;
    std::unique_ptr<archive_entry, EntryFree> entry_;
    std::vector<char> buffer_ = std::vector<char>(kDataBlockSize);
    std::uint64_t remaining_ = 0; // of the current entry's data
    std::int64_t offset_ = 0;
};

} // namespace

ErrorOr<std::unique_ptr<EntrySource>> openRar4Source(const std::filesystem::path& nativeArchive,
                                                     std::string_view archivePath) {
    auto source = std::make_unique<Rar4Source>(archivePath);
    // A source that fails to open is destroyed here; the caller gets only the error.
    TRY(source->open(nativeArchive));
    return std::unique_ptr<EntrySource>(std::move(source));
}

} // namespace korvane::extract
