#include "finish/extract_archive.hpp"

#include "finish/crc32.hpp"
#include "finish/entry_source.hpp"
#include "finish/rar_checksums.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Stored data is handed over in blocks this large: few calls per megabyte of a 1 GiB
// package, and the file system gets large writes.
constexpr std::size_t kReadBlockSize = 1 << 20;

struct ReadArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// RAR keeps names in Unicode. libarchive turns them into the thread's locale charset, and
// in the "C" locale a program starts in, any non-ASCII name fails to convert. Names on
// disk are UTF-8 (as Wine reads them), so this thread reads in UTF-8 while it extracts.
#ifdef _WIN32
// On Windows libarchive keeps RAR's Unicode names as wide text and writes them through the
// wide calls itself; the locale plays no part.
class Utf8Names {
  public:
    Utf8Names() {}
};
#else
class Utf8Names {
  public:
    Utf8Names() {
        static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        if (utf8 != locale_t{})
            previous_ = ::uselocale(utf8);
    }
    ~Utf8Names() {
        if (previous_ != locale_t{})
            ::uselocale(previous_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

  private:
    locale_t previous_{};
};
#endif

#ifdef _WIN32
// libarchive's Windows disk writer takes an entry's wide names, which it would make from
// the UTF-8 ones through the code page, where a Chinese name may not exist: they are
// widened here, from UTF-8 directly.
void widenEntryNames(archive_entry* entry) {
    if (const char* name = archive_entry_pathname_utf8(entry))
        archive_entry_copy_pathname_w(entry, nativeFromUtf8(name).c_str());
    if (const char* target = archive_entry_symlink_utf8(entry))
        archive_entry_copy_symlink_w(entry, nativeFromUtf8(target).c_str());
    if (const char* target = archive_entry_hardlink_utf8(entry))
        archive_entry_copy_hardlink_w(entry, nativeFromUtf8(target).c_str());
}
#else
// The extraction's UTF-8 locale (Utf8Names) gives libarchive the names as they are.
void widenEntryNames(archive_entry*) {}
#endif

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Both separators count: a package made on Windows may use either, and a name that only
// looks like ".." to Windows must not reach Wine either.
std::vector<std::string_view> elementsOf(std::string_view path) {
    std::vector<std::string_view> elements;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (i > start)
                elements.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return elements;
}

bool isRooted(std::string_view path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
           (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':');
}

// Why a stored path may not be written below the destination, if it may not.
std::optional<std::string> pathProblem(std::string_view stored) {
    if (elementsOf(stored).empty())
        return "it has an empty name";
    if (isRooted(stored))
        return "its path is absolute";
    for (std::string_view element : elementsOf(stored))
        if (element == "..")
            return "its path leads out of the destination (\"..\")";
    return std::nullopt;
}

// A symbolic link may climb from its own folder with leading ".." elements, never above
// the destination, and then only descend. Since every link obeys that rule, no chain of
// links can lead out either, whatever order they arrive in.
std::optional<std::string> symlinkProblem(std::string_view linkPath, std::string_view target) {
    if (target.empty())
        return "the target is empty";
    if (isRooted(target))
        return "the target is absolute";
    std::size_t depth = elementsOf(linkPath).size() - 1; // the folders the link lies in
    bool climbing = true;
    for (std::string_view element : elementsOf(target)) {
        if (element == ".") {
            continue;
        } else if (element != "..") {
            climbing = false;
        } else if (!climbing) {
            return "the target climbs back up after descending (\"..\")";
        } else if (depth-- == 0) {
            return "the target leads out of the destination";
        }
    }
    return std::nullopt;
}

// Whether libarchive and the package's headers name the same entry. Either side may turn
// backslash separators into '/', or keep a folder's trailing separator; apart from that
// the names are the same bytes.
bool sameEntryName(std::string_view listed, std::string_view read) {
    auto trimmed = [](std::string_view name) {
        while (!name.empty() && (name.back() == '/' || name.back() == '\\'))
            name.remove_suffix(1);
        return name;
    };
    listed = trimmed(listed);
    read = trimmed(read);
    auto separator = [](char c) { return c == '\\' ? '/' : c; };
    return listed.size() == read.size() &&
           std::equal(listed.begin(), listed.end(), read.begin(),
                      [&](char a, char b) { return separator(a) == separator(b); });
}

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// libarchive's own words, or the system's when it has none; never a bare "unknown error".
std::string libarchiveMessage(archive* a) {
    const char* message = archive_error_string(a);
    if (message != nullptr && *message != '\0')
        return message;
    const int code = archive_errno(a);
    return code > 0 ? std::strerror(code) : "libarchive gave no reason";
}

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
class LibarchiveSource final : public extract::EntrySource {
  public:
    explicit LibarchiveSource(std::string_view archivePath)
        : archivePath_(archivePath), reader_(archive_read_new()) {}

    // Reads the package from fd (its own from now on), start being what was read of it.
    ErrorOr<void> open(int fd, std::string start);
    ErrorOr<std::optional<extract::Entry>> next() override;
    ErrorOr<std::optional<extract::DataBlock>> data() override;

  private:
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
        return std::unexpected<Error>(
            Error{"cannot open " + archivePath_ + ": " + libarchiveMessage(reader_.get()),
                  kDamagedPackage});
    return {};
}

ErrorOr<std::optional<extract::Entry>> LibarchiveSource::next() {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader_.get(), &entry);
    if (status == ARCHIVE_EOF) {
        TRY(checkHeadersEnd());
        return std::nullopt;
    }
    if (status < ARCHIVE_WARN)
        return extract::readFailure(archivePath_, lastName_, libarchiveMessage(reader_.get()));
    const char* pathname = extract::entryPathname(entry);
    const std::string name = pathname != nullptr ? pathname : "";
    if (status == ARCHIVE_WARN)
        logPrintf("extracting \"%s\": %s", name.c_str(), libarchiveMessage(reader_.get()).c_str());
    lastName_ = name;
    RarFileHeader listed = TRY(takeListedEntry(name));
    // RAR's own extractor writes only the newest version of a file unless asked for more.
    if (listed.isOlderVersion) {
        if (archive_read_data_skip(reader_.get()) < ARCHIVE_WARN)
            return extract::damagedEntry(archivePath_, name, libarchiveMessage(reader_.get()));
        return next();
    }
    if (archive_entry_is_encrypted(entry)) {
        const char* message = archive_error_string(reader_.get());
        return extract::entryFailure(
            archivePath_, name,
            message != nullptr ? message : "the entry is encrypted and there is no password");
    }
    return extract::Entry{entry, std::move(listed)};
}

ErrorOr<std::optional<extract::DataBlock>> LibarchiveSource::data() {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader_.get(), &block, &size, &offset);
    if (read == ARCHIVE_EOF)
        return std::nullopt;
    if (read < ARCHIVE_WARN)
        return extract::damagedEntry(archivePath_, lastName_, libarchiveMessage(reader_.get()));
    return extract::DataBlock{block, size, offset};
}

// The headers must end where libarchive does: what libarchive did not hand out was not
// extracted, and a RAR 5 archive cut short after a whole entry shows here.
ErrorOr<void> LibarchiveSource::checkHeadersEnd() {
    RarHeaderParser& headers = input_.headers;
    while (!headers.ready() && input_.readBlock() > 0) {
    }
    ErrorOr<std::optional<RarFileHeader>> rest = headers.next();
    if (!rest)
        return extract::readFailure(archivePath_, lastName_, rest.error().message);
    if (*rest)
        return extract::damagedEntry(archivePath_, (*rest)->name,
                                     "the extraction ended before this entry");
    return {};
}

// The package's own header for the entry libarchive has just read: it must name the same
// entry, and say it is not encrypted.
ErrorOr<RarFileHeader> LibarchiveSource::takeListedEntry(const std::string& name) {
    ErrorOr<std::optional<RarFileHeader>> listed = input_.headers.next();
    if (!listed)
        return extract::damagedEntry(archivePath_, name, listed.error().message);
    if (!*listed)
        return extract::damagedEntry(archivePath_, name,
                                     "the archive's headers end before this entry");
    RarFileHeader& expected = **listed;
    if (!sameEntryName(expected.name, name))
        return extract::damagedEntry(archivePath_, name,
                                     "the archive's headers have \"" + expected.name +
                                         "\" in this place");
    if (expected.isEncrypted)
        return extract::entryFailure(archivePath_, name, "encrypted entries are not supported");
    return std::move(expected);
}

// Which reader a package needs, from its first bytes: RAR 4 goes to the RAR 4 source, everything
// else to libarchive, which reads RAR 5 and says what else it is not.
ErrorOr<std::unique_ptr<extract::EntrySource>> openSource(const fs::path& nativeArchive,
                                                          std::string_view archivePath) {
    static constexpr std::string_view kRar4Signature{"Rar!\x1A\x07\x00", 7};
    const int fd = openForReading(nativeArchive);
    if (fd < 0)
        return fail("cannot open " + std::string(archivePath) + ": " + std::strerror(errno));
    // The package may be a pipe: what is read here is handed on, not read again.
    std::string start(kRar4Signature.size(), '\0');
    std::size_t got = 0;
    while (got < start.size()) {
        const ssize_t read = ::read(fd, start.data() + got, start.size() - got);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    start.resize(got);
    if (start == kRar4Signature) {
        ::close(fd);
        return extract::openRar4Source(nativeArchive, archivePath);
    }
    auto source = std::make_unique<LibarchiveSource>(archivePath);
    TRY(source->open(fd, std::move(start)));
    return std::unique_ptr<extract::EntrySource>(std::move(source));
}

// The destination folder, held while the extraction runs in it. On POSIX an open
// descriptor the extraction's thread enters; on Windows the process's working folder,
// moved there and back.
struct DestinationFolder {
    DestinationFolder() = default;
    DestinationFolder(const DestinationFolder&) = delete;
    DestinationFolder& operator=(const DestinationFolder&) = delete;
#ifdef _WIN32
    std::expected<void, int> open(const fs::path& native) {
        std::error_code error;
        if (native.empty() || !fs::is_directory(native, error))
            return std::unexpected(ENOENT);
        wchar_t* current = ::_wgetcwd(nullptr, 0);
        if (current == nullptr)
            return std::unexpected(errno);
        previous = current;
        std::free(current);
        if (::_wchdir(native.c_str()) != 0)
            return std::unexpected(errno);
        entered = true;
        return {};
    }
    ~DestinationFolder() {
        if (entered && ::_wchdir(previous.c_str()) != 0)
            logLine("cannot return to the working folder " +
                    std::string(reinterpret_cast<const char*>(previous.u8string().c_str())) +
                    " after extracting");
    }
    fs::path previous;
    bool entered = false;
#else
    std::expected<void, int> open(const fs::path& native) {
        fd = native.empty() ? -1 : ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(native.empty() ? ENOENT : errno);
        return {};
    }
    ~DestinationFolder() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
#endif
};

// One package on its way to disk: the entries of its source, checked and written by
// libarchive's disk writer. Its steps run in order on the extraction's thread.
class Extraction {
  public:
    Extraction(std::string_view archivePath, std::unique_ptr<extract::EntrySource> source)
        : archivePath_(archivePath), source_(std::move(source)), writer_(archive_write_disk_new()) {
    }

    ErrorOr<void> open(const fs::path& nativeArchive);
    ErrorOr<void> enterDestination(const DestinationFolder& folder);
    // Extracts the next entry; false once the package has no more.
    ErrorOr<bool> extractNext();
    ErrorOr<void> finish();

  private:
    ErrorOr<void> checkEntry(archive_entry* entry, const std::string& name);
    ErrorOr<void> writeEntry(archive_entry* entry, const std::string& name,
                             const RarFileHeader& listed);
    ErrorOr<std::uint32_t> writeData(const std::string& name,
                                     std::optional<std::uint64_t> declared);

    std::unexpected<Error> entryFailure(const std::string& name, const std::string& why) const {
        return extract::entryFailure(archivePath_, name, why);
    }
    std::unexpected<Error> damagedEntry(const std::string& name, const std::string& why) const {
        return extract::damagedEntry(archivePath_, name, why);
    }

    const Utf8Names utf8Names_; // first in, last out: the whole extraction reads UTF-8 names
    const std::string archivePath_;
    std::unique_ptr<extract::EntrySource> source_;
    std::unique_ptr<archive, WriteArchiveFree> writer_;
    FileIdentity package_; // the package file, which no entry may replace
};

ErrorOr<void> Extraction::open(const fs::path& nativeArchive) {
    if (!writer_)
        return fail("cannot extract " + archivePath_ + ": out of memory");
    archive_write_disk_set_options(writer_.get(), ARCHIVE_EXTRACT_TIME |
                                                      ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                      ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                      ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    ErrorOr<FileIdentity> package = fileIdentity(nativeArchive, true);
    if (!package)
        return fail("cannot open " + archivePath_ + ": " + package.error().message);
    package_ = *package;
    return {};
}

#ifdef _WIN32
// Windows has no working folder per thread: the process's own moves to the destination
// for the extraction and back after it (DestinationFolder). Nothing else of the launcher
// uses relative paths meanwhile; the game and the shortcut start after it.
ErrorOr<void> Extraction::enterDestination(const DestinationFolder&) {
    return {};
}
#else
ErrorOr<void> Extraction::enterDestination(const DestinationFolder& folder) {
    // CLONE_FS gives this thread a working folder of its own; the rest of the launcher
    // keeps the one it has.
    if (::unshare(CLONE_FS) != 0 || ::fchdir(folder.fd) != 0)
        return fail("cannot extract " + archivePath_ +
                    ": cannot enter the destination folder: " + std::strerror(errno));
    return {};
}
#endif

ErrorOr<bool> Extraction::extractNext() {
    std::optional<extract::Entry> next = TRY(source_->next());
    if (!next)
        return false;
    const char* pathname = extract::entryPathname(next->entry);
    const std::string name = pathname != nullptr ? pathname : "";
    if (next->listed.headerCrcMismatch)
        logLine("extracting \"" + name + "\" from " + archivePath_ +
                ": its header does not match its CRC; its data's CRC32 is still checked");
    TRY(checkEntry(next->entry, name));
    TRY(writeEntry(next->entry, name, next->listed));
    return true;
}

// Refuses, before anything is written for it, an entry whose path or link leads out of the
// destination, one that would replace the package while it is read, and one that is not a
// file, folder or link.
ErrorOr<void> Extraction::checkEntry(archive_entry* entry, const std::string& name) {
    if (auto problem = pathProblem(name))
        return entryFailure(name, "refused: " + *problem);
    if (const ErrorOr<FileIdentity> existing = fileIdentity(nativeFromUtf8(name), false);
        existing && *existing == package_)
        return entryFailure(name, "refused: it would overwrite the package being extracted");
    const mode_t type = archive_entry_filetype(entry);
    if (const char* hardlink = extract::entryHardlink(entry)) {
        if (auto problem = pathProblem(hardlink))
            return entryFailure(name, std::string("refused: hard link to \"") + hardlink +
                                          "\": " + *problem);
    } else if (type == AE_IFLNK) {
        const char* link = extract::entrySymlink(entry);
        const std::string target = link != nullptr ? link : "";
        if (auto problem = symlinkProblem(name, target))
            return entryFailure(name, "refused: link to \"" + target + "\": " + *problem);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
        return entryFailure(name, "refused: not a file, folder or link");
    }
    return {};
}

// Writes the entry (a file with its data, checked against the header's size and CRC32).
ErrorOr<void> Extraction::writeEntry(archive_entry* entry, const std::string& name,
                                     const RarFileHeader& listed) {
    const mode_t type = archive_entry_filetype(entry);
    // Hard links have no data of their own, whatever their type and sizes say.
    const bool hasData = type == AE_IFREG && extract::entryHardlink(entry) == nullptr;
    if (hasData && listed.isStored && listed.unpackedSize &&
        *listed.unpackedSize != listed.packedSize)
        return damagedEntry(name, "its header says " + std::to_string(*listed.unpackedSize) +
                                      " bytes, but it is stored with " +
                                      std::to_string(listed.packedSize) + " (damaged package?)");
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    widenEntryNames(entry);
    if (archive_write_header(writer_.get(), entry) < ARCHIVE_WARN)
        return entryFailure(name, libarchiveMessage(writer_.get()));
    // Only files carry data; links and folders have none to read (RAR 5 even calls
    // asking for a folder's data an error).
    if (type == AE_IFREG) {
        const std::uint32_t crc =
            TRY(writeData(name, hasData ? listed.unpackedSize : std::nullopt));
        if (hasData && listed.dataCrc32 && crc != *listed.dataCrc32)
            return damagedEntry(name, "CRC mismatch: the data's CRC32 is " + hex32(crc) +
                                          ", the archive's header says " +
                                          hex32(*listed.dataCrc32) + " (damaged package?)");
    }
    if (archive_write_finish_entry(writer_.get()) < ARCHIVE_WARN)
        return entryFailure(name, libarchiveMessage(writer_.get()));
    return {};
}

// Copies the current entry's data to disk; the CRC32 of all of it. The data must fill the
// size the header declares, no more and no less, in order: a lying header neither leaves
// a short file that looks whole nor grows a file (sparse or not) beyond what it declared.
ErrorOr<std::uint32_t> Extraction::writeData(const std::string& name,
                                             std::optional<std::uint64_t> declared) {
    std::uint32_t crc = 0;
    std::uint64_t written = 0;
    for (;;) {
        const std::optional<extract::DataBlock> block = TRY(source_->data());
        if (!block)
            break;
        if (block->offset < 0 || static_cast<std::uint64_t>(block->offset) != written)
            return damagedEntry(name, "its data is not in order (a gap or an overlap at byte " +
                                          std::to_string(written) + ")");
        if (declared && block->size > *declared - written)
            return damagedEntry(name, "its data is larger than the " + std::to_string(*declared) +
                                          " bytes its header declares (damaged package?)");
        crc = crc32Update(crc, block->data, block->size);
        if (archive_write_data_block(writer_.get(), block->data, block->size, block->offset) <
            ARCHIVE_WARN)
            return entryFailure(name, libarchiveMessage(writer_.get()));
        written += block->size;
    }
    if (declared && written != *declared)
        return damagedEntry(name, "its data ends after " + std::to_string(written) + " of the " +
                                      std::to_string(*declared) +
                                      " bytes its header declares (damaged package?)");
    return crc;
}

ErrorOr<void> Extraction::finish() {
    // Folder modes and times are set last, once nothing more is written into them; this
    // too needs the destination as working folder.
    if (archive_write_close(writer_.get()) < ARCHIVE_WARN)
        return fail("cannot finish extracting " + archivePath_ + ": " +
                    libarchiveMessage(writer_.get()));
    return {};
}

// The extraction proper, on a thread of its own whose working folder is the destination
// (folder): every name libarchive gets is relative to it, so that its guards against
// absolute paths and ".." apply as they stand, and its symlink guard examines only the
// folders below the destination instead of every folder on the way to it for every entry.
ErrorOr<void> extractInto(const DestinationFolder& folder, const fs::path& nativeArchive,
                          std::string_view archivePath) {
    // Opened before the move, so that a relative package path means what the caller meant.
    Extraction extraction(archivePath, TRY(openSource(nativeArchive, archivePath)));
    TRY(extraction.open(nativeArchive));
    TRY(extraction.enterDestination(folder));
    std::size_t entries = 0;
    while (TRY(extraction.extractNext()))
        ++entries;
    TRY(extraction.finish());
    // A package is a game: one without a single entry is not what was published.
    if (entries == 0)
        return std::unexpected<Error>(
            Error{"cannot extract " + std::string(archivePath) + ": the package holds no entries",
                  kDamagedPackage});
    return {};
}

} // namespace

namespace extract {

#ifdef _WIN32
#define KORVANE_UTF8_CALL(call) call##_utf8
#else
#define KORVANE_UTF8_CALL(call) call
#endif
const char* entryPathname(archive_entry* entry) {
    return KORVANE_UTF8_CALL(archive_entry_pathname)(entry);
}
const char* entrySymlink(archive_entry* entry) {
    return KORVANE_UTF8_CALL(archive_entry_symlink)(entry);
}
const char* entryHardlink(archive_entry* entry) {
    return KORVANE_UTF8_CALL(archive_entry_hardlink)(entry);
}
void setEntryPathname(archive_entry* entry, const char* name) {
    KORVANE_UTF8_CALL(archive_entry_set_pathname)(entry, name);
}
void setEntrySymlink(archive_entry* entry, const char* target) {
    KORVANE_UTF8_CALL(archive_entry_set_symlink)(entry, target);
}
#undef KORVANE_UTF8_CALL

std::unexpected<Error> entryFailure(std::string_view archivePath, std::string_view name,
                                    std::string_view why) {
    return fail("cannot extract \"" + std::string(name) + "\" from " + std::string(archivePath) +
                ": " + std::string(why));
}

std::unexpected<Error> damagedEntry(std::string_view archivePath, std::string_view name,
                                    std::string_view why) {
    std::unexpected<Error> failure = entryFailure(archivePath, name, why);
    failure.error().code = kDamagedPackage;
    return failure;
}

std::unexpected<Error> readFailure(std::string_view archivePath, std::string_view lastName,
                                   std::string_view why) {
    return std::unexpected<Error>(
        Error{"cannot read the entry " +
                  (lastName.empty() ? std::string("at the start")
                                    : "after \"" + std::string(lastName) + "\"") +
                  " in " + std::string(archivePath) + ": " + std::string(why),
              kDamagedPackage});
}

} // namespace extract

ErrorOr<void> extractArchive(std::string_view archivePath, std::string_view destination) {
    const fs::path nativeArchive = toNativePath(archivePath);
    const fs::path nativeDestination = toNativePath(destination);
    DestinationFolder folder;
    if (auto entered = folder.open(nativeDestination); !entered) {
        const bool missing = entered.error() == ENOENT || entered.error() == ENOTDIR;
        return fail(
            "cannot extract " + std::string(archivePath) + ": destination folder " +
            std::string(destination) +
            (missing ? " does not exist" : std::string(": ") + std::strerror(entered.error())));
    }
    ErrorOr<void> result =
        fail("cannot extract " + std::string(archivePath) + ": the extraction thread did not run");
    try {
        std::thread([&] {
            try {
                result = extractInto(folder, nativeArchive, archivePath);
            } catch (const std::exception& exception) {
                result =
                    fail("cannot extract " + std::string(archivePath) + ": " + exception.what());
            }
        }).join();
    } catch (const std::system_error& exception) {
        result = fail("cannot extract " + std::string(archivePath) + ": " + exception.what());
    }
    return result;
}

} // namespace korvane
