#include "finish/entry_source.hpp"

#include "finish/entry_rules.hpp"
#include "finish/rar_decoder.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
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
    // A header is some dozens of bytes (a few hundred with a long name); what is read past
    // it is data, skipped. Reading more at each header copies, for a package of many files
    // of some KiB each, much of the package once more, which costs more than the second
    // read a long header takes.
    std::vector<char> buffer(512);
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

// The name by which later entries refer to an entry: '\\' and '/' as one, no trailing
// separator.
std::string entryKey(std::string_view name) {
    std::string key(name);
    std::replace(key.begin(), key.end(), '\\', '/');
    while (!key.empty() && key.back() == '/')
        key.pop_back();
    return key;
}

class RarSource final : public EntrySource {
  public:
    explicit RarSource(std::string_view archivePath) : archivePath_(archivePath) {}
    ~RarSource() override { closeCopy(); }

    ErrorOr<void> open(const std::filesystem::path& nativeArchive) {
        nativeArchive_ = nativeArchive;
        const int fd = openForReading(nativeArchive);
        if (fd < 0)
            return fail("cannot open " + archivePath_ + ": " + std::strerror(errno));
        listing_ = listHeaders(fd);
        ::close(fd);
        if (listing_.entries.empty() && listing_.error)
            return readFailure(archivePath_, "", *listing_.error);
        decoder_ = TRY(confirmed(openRarDecoder(nativeArchive, archivePath_)));
        entry_.reset(archive_entry_new());
        if (!entry_)
            return fail("cannot extract " + archivePath_ + ": out of memory");
        return {};
    }

    ErrorOr<std::optional<Entry>> next() override {
        for (;;) {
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
            closeCopy();
            // RAR's own extractor writes only the newest version of a file unless asked for
            // more.
            if (listed.isOlderVersion)
                continue;
            return entryAt(index, listed);
        }
    }

    ErrorOr<std::optional<DataBlock>> data() override {
        if (remaining_ == 0)
            return std::nullopt;
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
        if (copy_ >= 0)
            return copiedData(count);
        const char* decoded = TRY(confirmed(decoder_->decodeInPlace(buffer_.data(), count)));
        return handedOut(decoded, count);
    }

  private:
    ErrorOr<std::optional<Entry>> entryAt(std::size_t index, const RarFileHeader& listed) {
        using Redirect = RarFileHeader::Redirect;
        if (listed.isEncrypted)
            return refusedEntry(archivePath_, listed.name, "encrypted entries are not supported");
        archive_entry* entry = entry_.get();
        archive_entry_clear(entry);
        setEntryPathname(entry, listed.name.c_str());
        archive_entry_set_mtime(entry, static_cast<time_t>(listed.modified),
                                static_cast<long>(listed.modifiedNanoseconds));
        if (listed.isDirectory) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, listed.unixPermissions.value_or(0755));
            written_.erase(entryKey(listed.name));
            return Entry{entry, listed};
        }
        switch (listed.redirect) {
        case Redirect::none:
            break;
        case Redirect::symlink: {
            // A link packed on Windows may keep its target with Windows' separators.
            std::string target = listed.redirectTarget;
            std::replace(target.begin(), target.end(), '\\', '/');
            return symlinkEntry(listed, target);
        }
        case Redirect::windowsJunction:
            return refusedEntry(archivePath_, listed.name,
                                "refused: a Windows junction, which points at a folder by its "
                                "absolute path");
        case Redirect::unknown:
            return refusedEntry(archivePath_, listed.name,
                                "refused: a link of a kind the launcher does not know");
        case Redirect::hardLink:
        case Redirect::fileCopy:
            return sameDataEntry(listed);
        }
        const std::uint64_t size = listed.unpackedSize.value_or(0);
        // Before the decoder reads a byte of it: a link's target is read whole.
        if (listed.isSymlink && size > kMaxLinkTarget)
            return refusedEntry(archivePath_, listed.name,
                                "a link whose target is longer than a path can be");
        if (!listed.unpackedSize)
            return refusedEntry(archivePath_, listed.name,
                                "an entry whose size its packer did not know is not supported");
        if (size > 0)
            TRY(confirmed(decoder_->findData(index, listed)));
        if (listed.isSymlink) {
            std::string target(size, '\0');
            TRY(confirmed(decoder_->decode(target.data(), target.size())));
            return symlinkEntry(listed, target);
        }
        remaining_ = size;
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, listed.unixPermissions.value_or(0644));
        written_[entryKey(listed.name)] = index;
        return Entry{entry, listed, size > 0};
    }

    ErrorOr<std::optional<Entry>> symlinkEntry(const RarFileHeader& listed,
                                               const std::string& target) {
        archive_entry* entry = entry_.get();
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, listed.unixPermissions.value_or(0777));
        setEntrySymlink(entry, target.c_str());
        written_.erase(entryKey(listed.name));
        return Entry{entry, listed};
    }

    // A hard link, or a file stored as a reference: either has the data of a file written
    // earlier in this extraction, and still there. A reference becomes a copy of that
    // file's bytes, read back from the destination and checked against the hash in that
    // file's header (the reference's own header hashes nothing).
    ErrorOr<std::optional<Entry>> sameDataEntry(const RarFileHeader& listed) {
        const bool isCopy = listed.redirect == RarFileHeader::Redirect::fileCopy;
        const std::string what = isCopy ? "a copy of" : "a hard link to";
        const std::string& target = listed.redirectTarget;
        if (const std::optional<std::string> problem = pathProblem(target))
            return refusedEntry(archivePath_, listed.name,
                                "refused: " + what + " \"" + target + "\": " + *problem);
        const auto original = written_.find(entryKey(target));
        if (original == written_.end())
            return refusedEntry(archivePath_, listed.name,
                                "refused: " + what + " \"" + target +
                                    "\", which is no file extracted before it from the package");
        // The file as it was written: under its name with '/' separators.
        const std::string path = original->first;
        const std::size_t sourceIndex = original->second;
        const RarFileHeader& source = listing_.entries[sourceIndex];
        if (isCopy && source.unpackedSize != listed.unpackedSize)
            return damagedEntry(archivePath_, listed.name,
                                "a copy of \"" + target +
                                    "\" whose header gives another size (damaged package?)");
        archive_entry* entry = entry_.get();
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, listed.unixPermissions.value_or(0644));
        written_[entryKey(listed.name)] = sourceIndex;
        if (!isCopy) {
            setEntryHardlink(entry, path.c_str());
            return Entry{entry, listed};
        }
        copy_ = openForReading(nativeFromUtf8(path));
        if (copy_ < 0)
            return entryFailure(archivePath_, listed.name,
                                "cannot read \"" + target +
                                    "\" to copy it: " + std::strerror(errno));
        remaining_ = listed.unpackedSize.value_or(0);
        RarFileHeader copied = listed;
        copied.isStored = false;
        copied.dataCrc32 = source.dataCrc32;
        copied.dataBlake2 = source.dataBlake2;
        return Entry{entry, std::move(copied)};
    }

    ErrorOr<std::optional<DataBlock>> copiedData(std::size_t count) {
        const std::int64_t got = readAt(copy_, buffer_.data(), count, offset_);
        if (got < 0) {
            std::unexpected<Error> failure = entryFailure(
                archivePath_, lastName_,
                std::string("cannot read the file it copies: ") + std::strerror(errno));
            failure.error().code = errno;
            failure.error().kind = ErrorKind::disk;
            return failure;
        }
        if (got == 0)
            return std::nullopt;
        return handedOut(buffer_.data(), static_cast<std::size_t>(got));
    }

    DataBlock handedOut(const char* data, std::size_t count) {
        const DataBlock block{data, count, offset_};
        remaining_ -= count;
        offset_ += static_cast<std::int64_t>(count);
        return block;
    }

    void closeCopy() {
        if (copy_ >= 0)
            ::close(copy_);
        copy_ = -1;
    }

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
    std::unique_ptr<RarDecoder> decoder_;
    std::unique_ptr<archive_entry, EntryFree> entry_;
    std::vector<char> buffer_ = std::vector<char>(kDataBlockSize);
    std::uint64_t remaining_ = 0; // of the current entry's data
    std::int64_t offset_ = 0;
    // The files written so far, by name: the listing's entry whose data each has.
    std::unordered_map<std::string, std::size_t> written_;
    int copy_ = -1; // the file the current entry copies, when it is a reference
};

} // namespace

ErrorOr<std::unique_ptr<EntrySource>> openRarSource(const std::filesystem::path& nativeArchive,
                                                    std::string_view archivePath) {
    auto source = std::make_unique<RarSource>(archivePath);
    TRY(source->open(nativeArchive));
    return std::unique_ptr<EntrySource>(std::move(source));
}

} // namespace korvane::extract
