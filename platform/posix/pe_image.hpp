#pragma once

#include "platform/error.hpp"

#include <array>
#include <cstdint>
#include <span>

// The parts of a Windows PE image that its Authenticode signature depends on. Every
// offset and size read from the file is checked against the file before use, so a
// damaged or hostile file gives an error, never an out-of-range read.
namespace korvane {

// One stretch of the file that goes into the image digest.
struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct PeLayout {
    std::uint64_t fileSize = 0;
    std::uint64_t checkSumOffset = 0;  // the optional header's 4-byte CheckSum
    std::uint64_t certEntryOffset = 0; // data directory entry 4: file offset + size, 8 bytes
    std::uint64_t certTableOffset = 0; // the attribute certificate table; both 0 when none
    std::uint64_t certTableSize = 0;
};

// Reads the headers of the open file (fd, fileSize bytes) through pread. A file without
// a certificate table is returned with certTableSize 0; one that has a table is also
// checked to end with it and to keep every section before it. Error texts do not name
// the file.
ErrorOr<PeLayout> readPeLayout(int fd, std::uint64_t fileSize);

// The ranges that make up the image digest, in file order: everything before the
// certificate table (or to the end of the file when there is none), less the CheckSum
// field and the certificate table's directory entry. Some may be empty.
std::array<FileRange, 3> hashedRanges(const PeLayout& layout);

// The certificate table holds WIN_CERTIFICATE entries, each padded to 8 bytes. Returns
// the body (the DER of a PKCS#7 SignedData, perhaps with trailing padding) of the first
// entry of revision 2.0 and type PKCS_SIGNED_DATA; an empty span when there is none.
ErrorOr<std::span<const unsigned char>>
firstSignedDataEntry(std::span<const unsigned char> certTable);

// Reads exactly data.size() bytes at offset or fails ("the file ends early" when the file
// is shorter than expected, for instance because it changed while being read).
ErrorOr<void> readExactAt(int fd, std::uint64_t offset, std::span<unsigned char> data);

} // namespace korvane
