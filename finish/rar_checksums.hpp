#pragma once

#include "finish/crc32.hpp" // the checksum the entries carry, for whoever checks them
#include "platform/error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

namespace rar {
struct HeaderLength;
struct FormatWalk;
} // namespace rar

// One file entry of a RAR package as its own headers describe it.
struct RarFileHeader {
    // UTF-8. RAR 4's '\' separators come back as '/', as RAR 5 keeps them.
    std::string name;
    bool isDirectory = false;
    bool isEncrypted = false;
    // The CRC32 of the unpacked data; RAR 5 entries may carry none (folders, links, entries
    // hashed with BLAKE2 instead).
    std::optional<std::uint32_t> dataCrc32;
    // Unset when the packer did not know it (RAR 5 "unknown size").
    std::optional<std::uint64_t> unpackedSize;

    // Where the entry's header starts in the archive, and the size of the (packed) data
    // that follows it.
    std::uint64_t headerOffset = 0;
    std::uint64_t packedSize = 0;
    // Where that packed data starts, just after the header.
    std::uint64_t dataOffset = 0;
    // Kept without compression: its packed data is its data, so the two sizes agree.
    bool isStored = false;
    // RAR 4 keeps an entry's type in its attributes: a Unix symbolic link has its target
    // as data.
    bool isSymlink = false;
    // RAR 4: the permission bits of an entry packed on Unix; unset for one packed on
    // Windows, or on Unix with DOS attributes alone.
    std::optional<std::uint32_t> unixPermissions;
    // RAR 4: the modification time, seconds since 1970 (the DOS time read as local time).
    std::int64_t modified = 0;
    // Nanoseconds past that second, where the packer kept them.
    std::uint32_t modifiedNanoseconds = 0;
    // RAR 5: an older version of a file kept in several ("name;version").
    bool isOlderVersion = false;
    // RAR 5: the BLAKE2sp hash of the unpacked data, kept instead of its CRC32 (rar -htb).
    std::optional<std::array<std::uint8_t, 32>> dataBlake2;
    // RAR 5 keeps what an entry points at in a record of its own, the name as stored
    // (UTF-8, '/' or '\' separators), and no data: a symbolic link (isSymlink, with
    // linkTarget set; RAR 4 links have their target as data), a hard link to an earlier
    // entry, or a file stored as a reference to an identical earlier one, whose bytes it
    // has.
    enum class Redirect { none, symlink, windowsJunction, hardLink, fileCopy, unknown };
    Redirect redirect = Redirect::none;
    std::string redirectTarget;

    // The same entry: its name, kind and data. Where it lies and how it is packed are
    // left out.
    bool operator==(const RarFileHeader& other) const {
        return name == other.name && isDirectory == other.isDirectory &&
               isEncrypted == other.isEncrypted && dataCrc32 == other.dataCrc32 &&
               unpackedSize == other.unpackedSize && dataBlake2 == other.dataBlake2 &&
               redirect == other.redirect && redirectTarget == other.redirectTarget;
    }
};

// Follows the headers of a RAR 5 or RAR 1.5-4 archive through its bytes as they stream past
// and hands out its file entries in archive order, the order the decoder goes through them
// in: the extraction's authority for every entry's name, kind, size, hash and link, against
// which the decoder's own headers are checked. A reader that can seek passes over the data
// (dataToSkip), so listing a large package costs a few reads.
//
// Strict by design, as it reads untrusted downloads: every size is checked against the
// header that holds it, every header CRC is verified, and anything inconsistent stops it
// with an error (as do multi-volume archives and encrypted headers). Blocks of unknown
// types are skipped. Each byte is looked at once at most, so any input ends it.
class RarHeaderParser {
  public:
    // Takes the archive's next bytes. Those after the end of the archive or after an error
    // are ignored.
    void feed(std::string_view bytes);
    // Says the archive has no more bytes.
    void finish();
    // The data bytes the parser would pass over next, which a reader that can seek need
    // not feed: it may skip them instead (at most up to the archive's end).
    std::uint64_t dataToSkip() const { return skip_; }
    void skipData(std::uint64_t count);
    // Whether next() has its answer: an entry, the end, or an error. Until finish(), the
    // end and the errors that only the end shows (a cut-short archive) are still open.
    bool ready() const;
    // The next file entry; nullopt once the archive has ended. The entries before an error
    // come first, then the error, again on every call.
    ErrorOr<std::optional<RarFileHeader>> next();

  private:
    enum class Stage { signature, mainHeader, blocks, ended, failed };

    rar::HeaderLength need();
    rar::HeaderLength needSignature();
    void takeHeader();
    void takeMainHeader();
    void takeBlock();
    void fail(Error error);

    Stage stage_ = Stage::signature;
    const rar::FormatWalk* walk_ = nullptr; // RAR 5's or RAR 4's, once the signature is read
    std::string header_;                    // the current header's bytes collected so far
    std::uint64_t offset_ = 0;              // of the current header, or of what is being skipped
    std::uint64_t skip_ = 0;                // the current block's data still to pass
    std::string skipping_;                  // whose data that is, for messages
    std::uint64_t dataStart_ = 0;           // where that data began
    std::deque<RarFileHeader> entries_;
    std::optional<Error> error_;
};

// All file entries of a whole archive, or the first problem with its headers.
ErrorOr<std::vector<RarFileHeader>> readRarFileHeaders(std::string_view bytes);

} // namespace korvane
