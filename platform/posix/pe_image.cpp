#include "platform/posix/pe_image.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvane {
namespace {

// Layout constants of the PE/COFF format.
constexpr std::uint64_t dosHeaderSize = 64;
constexpr std::uint64_t newHeaderPointerOffset = 0x3c; // e_lfanew
constexpr std::uint64_t coffHeaderSize = 20;           // after the 4-byte "PE\0\0"
constexpr std::uint64_t sectionHeaderSize = 40;
constexpr std::uint16_t pe32Magic = 0x10b;
constexpr std::uint16_t pe32PlusMagic = 0x20b;
constexpr std::uint64_t checkSumFieldOffset = 64; // within the optional header, both kinds
constexpr std::uint32_t certTableDirectoryIndex = 4;
constexpr std::uint64_t directoryEntrySize = 8;

constexpr std::uint16_t winCertRevision2 = 0x0200;
constexpr std::uint16_t winCertTypePkcsSignedData = 0x0002;
constexpr std::uint64_t winCertHeaderSize = 8; // dwLength, wRevision, wCertificateType

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads a header of a known size at offset, or fails with `what` when the file is too
// short to hold it.
template <std::size_t N>
ErrorOr<std::array<unsigned char, N>> readHeader(int fd, std::uint64_t fileSize,
                                                 std::uint64_t offset, const char* what) {
    std::array<unsigned char, N> bytes{};
    if (offset > fileSize || fileSize - offset < N)
        return fail(std::string("not a valid Windows program (") + what + " is cut off)");
    TRY(readExactAt(fd, offset, bytes));
    return bytes;
}

// Where the headers say the rest of the image's headers lie.
struct ImageHeaders {
    std::uint64_t optionalOffset = 0;
    std::uint16_t optionalHeaderSize = 0;
    std::uint64_t directoriesOffset = 0; // within the optional header
    std::uint32_t directoryCount = 0;
    std::uint16_t sectionCount = 0;
    std::uint64_t sectionTableOffset = 0;
    std::uint64_t sectionTableSize = 0;

    std::uint64_t end() const { return sectionTableOffset + sectionTableSize; }
};

// The DOS header, the PE signature with the COFF header, the optional header's fixed
// part, and the place of the section table, which must lie inside the file.
ErrorOr<ImageHeaders> readImageHeaders(int fd, std::uint64_t fileSize) {
    ImageHeaders headers;
    auto dos = TRY(readHeader<dosHeaderSize>(fd, fileSize, 0, "the DOS header"));
    if (dos[0] != 'M' || dos[1] != 'Z')
        return fail("not a Windows program (no MZ header)");
    const std::uint64_t peOffset = le32(&dos[newHeaderPointerOffset]);

    auto pe = TRY(readHeader<4 + coffHeaderSize>(fd, fileSize, peOffset, "the PE header"));
    if (std::memcmp(pe.data(), "PE\0\0", 4) != 0)
        return fail("not a Windows program (no PE header)");
    headers.sectionCount = le16(&pe[4 + 2]);
    headers.optionalHeaderSize = le16(&pe[4 + 16]);
    headers.optionalOffset = peOffset + 4 + coffHeaderSize;

    // Only the optional header's first 112 bytes matter here: up to NumberOfRvaAndSizes
    // for both PE32 (at 92) and PE32+ (at 108).
    constexpr std::uint64_t fixedPartSize = 112;
    auto optional =
        TRY(readHeader<fixedPartSize>(fd, fileSize, headers.optionalOffset, "the optional header"));
    const std::uint16_t magic = le16(optional.data());
    std::uint64_t directoryCountOffset = 0;
    if (magic == pe32Magic)
        directoryCountOffset = 92;
    else if (magic == pe32PlusMagic)
        directoryCountOffset = 108;
    else
        return fail("not a valid Windows program (unknown optional header kind)");
    headers.directoriesOffset = directoryCountOffset + 4;
    if (headers.optionalHeaderSize < headers.directoriesOffset)
        return fail("not a valid Windows program (the optional header is too short)");
    headers.directoryCount = le32(&optional[directoryCountOffset]);

    headers.sectionTableOffset = headers.optionalOffset + headers.optionalHeaderSize;
    headers.sectionTableSize = headers.sectionCount * sectionHeaderSize;
    if (headers.sectionTableOffset > fileSize ||
        fileSize - headers.sectionTableOffset < headers.sectionTableSize)
        return fail("not a valid Windows program (the section table is cut off)");
    return headers;
}

// A section reaching into the certificate table would load bytes the signature does not
// cover.
ErrorOr<void> checkSectionsBefore(int fd, const ImageHeaders& headers, std::uint64_t tableOffset) {
    std::vector<unsigned char> sections(headers.sectionTableSize);
    TRY(readExactAt(fd, headers.sectionTableOffset, sections));
    for (std::uint64_t i = 0; i < headers.sectionCount; ++i) {
        const unsigned char* header = &sections[i * sectionHeaderSize];
        const std::uint64_t rawSize = le32(header + 16);
        const std::uint64_t rawOffset = le32(header + 20);
        if (rawSize != 0 && rawOffset + rawSize > tableOffset)
            return fail("section " + std::to_string(i + 1) +
                        " lies outside the signed part of the file");
    }
    return {};
}

} // namespace

ErrorOr<void> readExactAt(int fd, std::uint64_t offset, std::span<unsigned char> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n =
            ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::string("cannot read: ") + std::strerror(errno));
        }
        if (n == 0)
            return fail("cannot read: the file ends early");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

ErrorOr<PeLayout> readPeLayout(int fd, std::uint64_t fileSize) {
    PeLayout layout;
    layout.fileSize = fileSize;
    const ImageHeaders headers = TRY(readImageHeaders(fd, fileSize));
    layout.checkSumOffset = headers.optionalOffset + checkSumFieldOffset;

    // A directory entry past NumberOfRvaAndSizes, or past the optional header, does not
    // exist: such a file has no certificate table.
    const std::uint64_t entryOffset =
        headers.directoriesOffset + certTableDirectoryIndex * directoryEntrySize;
    if (headers.directoryCount <= certTableDirectoryIndex ||
        headers.optionalHeaderSize < entryOffset + directoryEntrySize)
        return layout;
    layout.certEntryOffset = headers.optionalOffset + entryOffset;
    auto entry =
        TRY(readHeader<directoryEntrySize>(fd, fileSize, layout.certEntryOffset, "the header"));
    const std::uint64_t tableOffset = le32(&entry[0]);
    const std::uint64_t tableSize = le32(&entry[4]);
    if (tableOffset == 0 && tableSize == 0)
        return layout;

    // The entry holds a file offset, not an address. The table must sit after all the
    // headers (so the fields left out of the digest are not inside it) and end the file:
    // whatever followed it would be run-time data that no digest covers.
    if (tableSize < winCertHeaderSize || tableOffset < headers.end() || tableOffset > fileSize ||
        fileSize - tableOffset < tableSize)
        return fail("damaged certificate table (its place in the file is impossible)");
    if (tableOffset + tableSize != fileSize)
        return fail("data follows the certificate table, outside the signed part of the file");
    TRY(checkSectionsBefore(fd, headers, tableOffset));

    layout.certTableOffset = tableOffset;
    layout.certTableSize = tableSize;
    return layout;
}

std::array<FileRange, 3> hashedRanges(const PeLayout& layout) {
    const std::uint64_t end = layout.certTableSize != 0 ? layout.certTableOffset : layout.fileSize;
    if (layout.certEntryOffset == 0) {
        // No directory entry to leave out: only the CheckSum is skipped.
        return {FileRange{0, layout.checkSumOffset},
                FileRange{layout.checkSumOffset + 4, end - (layout.checkSumOffset + 4)},
                FileRange{end, 0}};
    }
    const std::uint64_t afterCheckSum = layout.checkSumOffset + 4;
    const std::uint64_t afterEntry = layout.certEntryOffset + directoryEntrySize;
    return {FileRange{0, layout.checkSumOffset},
            FileRange{afterCheckSum, layout.certEntryOffset - afterCheckSum},
            FileRange{afterEntry, end - afterEntry}};
}

ErrorOr<std::span<const unsigned char>>
firstSignedDataEntry(std::span<const unsigned char> certTable) {
    std::uint64_t offset = 0;
    // Every step moves on by at least one 8-byte header, so the walk ends.
    while (certTable.size() - offset >= winCertHeaderSize) {
        const unsigned char* header = certTable.data() + offset;
        const std::uint64_t length = le32(header);
        const std::uint16_t revision = le16(header + 4);
        const std::uint16_t type = le16(header + 6);
        if (length < winCertHeaderSize || length > certTable.size() - offset)
            return fail("damaged certificate table (an entry's length is impossible)");
        if (revision == winCertRevision2 && type == winCertTypePkcsSignedData)
            return certTable.subspan(offset + winCertHeaderSize, length - winCertHeaderSize);
        const std::uint64_t padded = (length + 7) & ~std::uint64_t{7};
        if (padded >= certTable.size() - offset)
            break;
        offset += padded;
    }
    return std::span<const unsigned char>{};
}

} // namespace korvane
