#include "finish/crc32.hpp"
#include "finish/rar4_names.hpp"
#include "finish/rar_format.hpp"

#include "korvane/settings.hpp"

#include <ctime>
#include <utility>

namespace korvane::rar {
namespace {

// RAR 1.5-4 block types and flags.
constexpr std::uint8_t kMainHead = 0x73, kFileHead = 0x74, kSubHead = 0x7A, kEndArcHead = 0x7B;
constexpr std::uint16_t kMainVolume = 0x0001, kMainEncryptedHeaders = 0x0080,
                        kMainFirstVolume = 0x0100;
constexpr std::uint16_t kFileSplit = 0x0003, kFileEncrypted = 0x0004, kFileDirectory = 0x00E0,
                        kFileLarge = 0x0100, kFileUnicode = 0x0200, kFileSalt = 0x0400;
constexpr std::uint16_t kLongBlock = 0x8000;
constexpr std::uint16_t kEndNextVolume = 0x0001;
constexpr std::size_t kRar4BaseSize = 7;       // HEAD_CRC, HEAD_TYPE, HEAD_FLAGS, HEAD_SIZE
constexpr std::size_t kRar4FileFieldsEnd = 32; // the fixed part of a file header
constexpr std::size_t kRar4MainSize = 13;      // with its two reserved fields
constexpr std::uint8_t kHostUnix = 3, kMethodStore = 0x30;
constexpr std::uint32_t kUnixTypeBits = 0170000, kUnixSymlink = 0120000;

ErrorOr<RarFileHeader> fileHeader4(const Block& block, std::uint64_t offset);

// HEAD_CRC (low 16 bits of the CRC32 of the rest of the header), HEAD_TYPE, HEAD_FLAGS,
// HEAD_SIZE; then, in file and service headers, PACK_SIZE, the size of the data that
// follows, and in other blocks flagged as long, ADD_SIZE doing the same.
ErrorOr<Block> parseBlock4(std::string_view header, std::uint64_t offset) {
    FieldReader reader(header);
    std::uint64_t storedCrc = 0, high = 0, ignored = 0;
    Block block;
    reader.le(storedCrc, 2);
    reader.le(block.type, 1);
    reader.le(block.flags, 2);
    reader.le(ignored, 2);
    block.fields = header;
    if (block.type == kFileHead || block.type == kSubHead) {
        if (header.size() < kRar4FileFieldsEnd || !reader.le(block.dataSize, 4))
            return damaged("a file header too small for its fields", offset);
        if ((block.flags & kFileLarge) != 0) {
            FieldReader highSizes(header.substr(kRar4FileFieldsEnd));
            if (!highSizes.le(high, 4) || !highSizes.le(ignored, 4))
                return damaged("a file header too small for its fields", offset);
            block.dataSize |= high << 32;
        }
    } else if ((block.flags & kLongBlock) != 0) {
        if (!reader.le(block.dataSize, 4))
            return damaged("a block too small for its data size", offset);
    }
    // Every header's CRC covers the header as its size gives it, whatever its type: a
    // flipped bit anywhere in it, its type and sizes included, must not make an entry
    // vanish or change its name, so nothing is read on from a header that does not match.
    // RarLab's unrar calls such an archive corrupt. A file header that still reads names
    // its entry in the words.
    if ((crc32Update(0, header.data() + 2, header.size() - 2) & 0xFFFF) != storedCrc) {
        if (block.type == kFileHead)
            if (const ErrorOr<RarFileHeader> entry = fileHeader4(block, offset))
                return damaged("the header of \"" + entry->name + "\", whose CRC does not match,",
                               offset);
        return damaged("a block header whose CRC does not match", offset);
    }
    return block;
}

// After the general fields: PACK_SIZE, UNP_SIZE, HOST_OS, FILE_CRC, FTIME, UNP_VER, METHOD,
// NAME_SIZE, ATTR, the high sizes when large, the name, the salt when salted.
// A DOS date and time, read as local time as the packer wrote it.
std::int64_t unixTime(std::uint64_t dos) {
    std::tm local{};
    local.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
    local.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    local.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    local.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    local.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    local.tm_sec = static_cast<int>(dos & 0x1F) * 2;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    return seconds == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(seconds);
}

ErrorOr<RarFileHeader> fileHeader4(const Block& block, std::uint64_t offset) {
    if ((block.flags & kFileSplit) != 0)
        return multiVolume();
    FieldReader fields(block.fields.substr(kRar4BaseSize + 4));
    std::uint64_t unpacked = 0, host = 0, crc = 0, time = 0, method = 0, nameSize = 0,
                  attributes = 0, high = 0, ignored = 0;
    fields.le(unpacked, 4);
    fields.le(host, 1);
    fields.le(crc, 4);
    fields.le(time, 4);
    fields.le(ignored, 1);
    fields.le(method, 1);
    fields.le(nameSize, 2);
    fields.le(attributes, 4);
    if ((block.flags & kFileLarge) != 0) {
        fields.le(ignored, 4);
        fields.le(high, 4);
    }
    std::string_view storedName;
    if (!fields.bytes(nameSize, storedName) ||
        ((block.flags & kFileSalt) != 0 && fields.left() < 8))
        return damaged("a file header whose name does not fit it", offset);
    // A Windows packer writes a name without Unicode in its OEM code page, a Unix one in
    // its locale's charset, UTF-8.
    ErrorOr<std::string> name = rar4Name(storedName, (block.flags & kFileUnicode) != 0,
                                         host == kHostUnix ? "UTF-8" : settings::rarNameCodepage);
    if (!name)
        return damaged("a file header with " + name.error().message, offset);
    RarFileHeader entry;
    entry.name = std::move(*name);
    entry.isDirectory = (block.flags & kFileDirectory) == kFileDirectory;
    entry.isEncrypted = (block.flags & kFileEncrypted) != 0;
    entry.dataCrc32 = static_cast<std::uint32_t>(crc);
    entry.unpackedSize = high << 32 | unpacked;
    entry.headerOffset = offset;
    entry.packedSize = block.dataSize;
    entry.isStored = method == kMethodStore;
    entry.modified = unixTime(time);
    // A Unix packer keeps the mode; one that kept DOS attributes alone (no type bits) made
    // a plain file or folder, like a Windows packer.
    const auto mode = static_cast<std::uint32_t>(attributes);
    if (host == kHostUnix && (mode & kUnixTypeBits) != 0) {
        entry.isSymlink = !entry.isDirectory && (mode & kUnixTypeBits) == kUnixSymlink;
        entry.unixPermissions = mode & 07777;
    }
    return entry;
}

ErrorOr<HeaderLength> headerLength4(std::string_view header, std::uint64_t offset) {
    if (header.size() < kRar4BaseSize)
        return HeaderLength{kRar4BaseSize, false};
    const std::size_t headSize = static_cast<std::uint8_t>(header[5]) |
                                 static_cast<std::size_t>(static_cast<std::uint8_t>(header[6]))
                                     << 8;
    if (headSize < kRar4BaseSize)
        return damaged("a block smaller than its own header", offset);
    return HeaderLength{headSize, true};
}

ErrorOr<std::uint64_t> mainHeader4(std::string_view header, std::uint64_t offset) {
    const Block main = TRY(parseBlock4(header, offset));
    if (main.type != kMainHead || main.fields.size() < kRar4MainSize)
        return damaged("no valid main header", offset);
    if ((main.flags & (kMainVolume | kMainFirstVolume)) != 0)
        return multiVolume();
    if ((main.flags & kMainEncryptedHeaders) != 0)
        return encryptedHeaders();
    return main.dataSize;
}

// Service blocks (comments, recovery records), old and unknown blocks carry no entries.
ErrorOr<Block> block4(std::string_view header, std::uint64_t offset) {
    const Block block = TRY(parseBlock4(header, offset));
    if (block.type == kMainHead)
        return damaged("a second main header", offset);
    if (block.type == kEndArcHead && (block.flags & kEndNextVolume) != 0)
        return multiVolume();
    return block;
}

} // namespace

const FormatWalk kRar4Walk{
    .signature = {"Rar!\x1A\x07\x00", 7},
    .needsEndHeader = false,
    .fileType = kFileHead,
    .endType = kEndArcHead,
    .headerLength = headerLength4,
    .mainHeader = mainHeader4,
    .block = block4,
    .fileHeader = fileHeader4,
};

} // namespace korvane::rar
