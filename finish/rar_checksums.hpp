#pragma once

#include "finish/crc32.hpp" // the checksum the entries carry, for whoever checks them
#include "platform/error.hpp"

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
    // UTF-8. RAR 4's '\' separators come back as '/', the way libarchive reports them.
    std::string name;
    bool isDirectory = false;
    bool isEncrypted = false;
    // The CRC32 of the unpacked data; RAR 5 entries may carry none (folders, links, entries
    // hashed with BLAKE2 instead).
    std::optional<std::uint32_t> dataCrc32;
    // Unset when the packer did not know it (RAR 5 "unknown size").
    std::optional<std::uint64_t> unpackedSize;

    bool operator==(const RarFileHeader&) const = default;
};

// Follows the headers of a RAR 5 or RAR 1.5-4 archive through its bytes as they stream past
// and hands out its file entries in archive order, the order libarchive extracts them in,
// so that the extraction can check each entry's data against the CRC32 in its header:
// libarchive 3.6 does not do so for stored entries, nor does it see RAR 5 encryption
// records. It is fed the very bytes libarchive reads, so the package is read once, and a
// pipe works as well as a file.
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
