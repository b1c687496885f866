#include "finish/entry_rules.hpp"
#include "finish/entry_source.hpp"
#include "platform/log.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace korvane::extract {
namespace {

// Stored data is handed over in blocks this large: few calls per megabyte of a 1 GiB
// package, and the file system gets large writes.
constexpr std::size_t kReadBlockSize = 1 << 20;

struct ReadArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The package as libarchive reads it. Every block also goes past the parser of the
// package's own headers: they give each entry's data CRC32, which libarchive 3.6 does not
// check for stored entries, and show the encryption it does not see in RAR 5 entries.
// Sharing the reads keeps the package to one pass, and works for a pipe too.
struct PackageInput {
    PackageInput() = default;
    PackageInput(const PackageInput&) = delete;
    PackageInput& operator=(const PackageInput&) = delete;
    ~PackageInput() {
        if (fd >= 0)
            ::close(fd);
    }

    // Reads the next block into buffer and passes it to the parser: its size, 0 at the end
    // of the package, -1 with errno on an error.
    ssize_t readBlock() {
        ssize_t got = 0;
        if (!readAhead.empty()) {
            got = static_cast<ssize_t>(readAhead.copy(buffer.data(), buffer.size()));
            readAhead.clear();
        } else {
            do
                got = ::read(fd, buffer.data(), buffer.size());
            while (got < 0 && errno == EINTR);
        }
        if (got < 0)
            readError = errno;
        if (got > 0) {
            headers.feed({buffer.data(), static_cast<std::size_t>(got)});
        } else {
            const int error = errno;
            headers.finish();
            errno = error;
        }
        return got;
    }

    int fd = -1;
    int readError = 0;     // the errno of a read that failed: whatever follows is no damage
    std::string readAhead; // read from fd before, to tell the format: comes first
    std::vector<char> buffer = std::vector<char>(kReadBlockSize);
    RarHeaderParser headers;
};

la_ssize_t readPackage(archive* a, void* data, const void** block) {
    auto& input = *static_cast<PackageInput*>(data);
    const ssize_t got = input.readBlock();
    if (got < 0) {
        archive_set_error(a, errno, "cannot read the package: %s", std::strerror(errno));
        return -1;
    }
    *block = input.buffer.data();
    return got;
}

// RAR 5 packages, read by libarchive and checked against the package's own headers.
class LibarchiveSource final : public EntrySource {
  public:
    explicit LibarchiveSource(std::string_view archivePath)
        : archivePath_(archivePath), reader_(archive_read_new()) {}

    // Reads the package from fd (its own from now on), start being what was read of it.
    ErrorOr<void> open(int fd, std::string start);
    ErrorOr<std::optional<Entry>> next() override;
    ErrorOr<std::optional<DataBlock>> data() override;

  private:
    // Why libarchive could not read the next entry's header: the package's own headers
    // have read the bytes it read, and say what is wrong and where ("Header CRC error"
    // says neither) when they found it too.
    Error headerFailure() {
        if (input_.headers.ready())
            if (ErrorOr<std::optional<RarFileHeader>> listed = input_.headers.next(); !listed)
                return listed.error();
        return Error{libarchiveMessage(reader_.get())};
    }
    // A failure, unless a read of the package failed before it: then that is the failure.
    std::unexpected<Error> orReadFailure(std::unexpected<Error> failure) const {
        if (input_.readError != 0)
            return packageReadFailure(archivePath_, input_.readError);
        return failure;
    }
    ErrorOr<void> checkHeadersEnd();
    ErrorOr<RarFileHeader> takeListedEntry(const std::string& name);

    const std::string archivePath_;
    PackageInput input_; // outlives the reader, which reads from it
    std::unique_ptr<archive, ReadArchiveFree> reader_;
    std::string lastName_; // of the entry read last, for messages
};

ErrorOr<void> LibarchiveSource::open(int fd, std::string start) {
    input_.fd = fd;
    input_.readAhead = std::move(start);
    if (!reader_)
        return fail("cannot extract " + archivePath_ + ": out of memory");
    archive_read_support_format_rar(reader_.get());
    archive_read_support_format_rar5(reader_.get());
    if (archive_read_open(reader_.get(), &input_, nullptr, readPackage, nullptr) != ARCHIVE_OK)
        return orReadFailure(
            fail("cannot open " + archivePath_ + ": " + libarchiveMessage(reader_.get()),
                 ErrorKind::damagedPackage));
    return {};
}

ErrorOr<std::optional<Entry>> LibarchiveSource::next() {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader_.get(), &entry);
    if (status == ARCHIVE_EOF) {
        TRY(checkHeadersEnd());
        return std::nullopt;
    }
    if (status < ARCHIVE_WARN)
        return orReadFailure(readFailure(archivePath_, lastName_, headerFailure()));
    const char* pathname = entryPathname(entry);
    const std::string name = pathname != nullptr ? pathname : "";
    if (status == ARCHIVE_WARN)
        logPrintf("extracting \"%s\": %s", name.c_str(), libarchiveMessage(reader_.get()).c_str());
    lastName_ = name;
    RarFileHeader listed = TRY(takeListedEntry(name));
    // RAR's own extractor writes only the newest version of a file unless asked for more.
    if (listed.isOlderVersion) {
        if (archive_read_data_skip(reader_.get()) < ARCHIVE_WARN)
            return orReadFailure(
                damagedEntry(archivePath_, name, libarchiveMessage(reader_.get())));
        return next();
    }
    if (archive_entry_is_encrypted(entry)) {
        const char* message = archive_error_string(reader_.get());
        return refusedEntry(archivePath_, name,
                            message != nullptr ? message
                                               : "the entry is encrypted and there is no password");
    }
    return Entry{entry, std::move(listed)};
}

ErrorOr<std::optional<DataBlock>> LibarchiveSource::data() {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader_.get(), &block, &size, &offset);
    if (read == ARCHIVE_EOF)
        return std::nullopt;
    if (read < ARCHIVE_WARN)
        return orReadFailure(
            damagedEntry(archivePath_, lastName_, libarchiveMessage(reader_.get())));
    return DataBlock{block, size, offset};
}

// The headers must end where libarchive does: what libarchive did not hand out was not
// extracted, and a RAR 5 archive cut short after a whole entry shows here.
ErrorOr<void> LibarchiveSource::checkHeadersEnd() {
    RarHeaderParser& headers = input_.headers;
    while (!headers.ready() && input_.readBlock() > 0) {
    }
    ErrorOr<std::optional<RarFileHeader>> rest = headers.next();
    if (!rest)
        return orReadFailure(readFailure(archivePath_, lastName_, rest.error()));
    if (*rest)
        return orReadFailure(
            damagedEntry(archivePath_, (*rest)->name, "the extraction ended before this entry"));
    return {};
}

// The package's own header for the entry libarchive has just read: it must name the same
// entry, and say it is not encrypted.
ErrorOr<RarFileHeader> LibarchiveSource::takeListedEntry(const std::string& name) {
    ErrorOr<std::optional<RarFileHeader>> listed = input_.headers.next();
    if (!listed)
        return orReadFailure(damagedEntry(archivePath_, name, listed.error().message));
    if (!*listed)
        return orReadFailure(
            damagedEntry(archivePath_, name, "the archive's headers end before this entry"));
    RarFileHeader& expected = **listed;
    if (!sameEntryName(expected.name, name))
        return damagedEntry(archivePath_, name,
                            "the archive's headers have \"" + expected.name + "\" in this place");
    if (expected.isEncrypted)
        return refusedEntry(archivePath_, name, "encrypted entries are not supported");
    return std::move(expected);
}

} // namespace

ErrorOr<std::unique_ptr<EntrySource>> openLibarchiveSource(int fd, std::string start,
                                                           std::string_view archivePath) {
    auto source = std::make_unique<LibarchiveSource>(archivePath);
    TRY(source->open(fd, std::move(start)));
    return std::unique_ptr<EntrySource>(std::move(source));
}

} // namespace korvane::extract
