#include "finish/crc32.hpp"
#include "finish/rar_format.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace korvane::rar {
namespace {

// RAR 5 header sizes take at most three bytes: no header is larger than 2 MiB.
constexpr std::size_t kMaxRar5SizeBytes = 3;

// RAR 5 header types and flags.
constexpr std::uint64_t kMainHeader = 1, kFileHeader = 2, kEncryptionHeader = 4, kEndHeader = 5;
constexpr std::uint64_t kHasExtraArea = 0x0001, kHasDataArea = 0x0002;
constexpr std::uint64_t kSplitBefore = 0x0008, kSplitAfter = 0x0010;
constexpr std::uint64_t kArchiveIsVolume = 0x0001, kHasVolumeNumber = 0x0002;
constexpr std::uint64_t kEndNotLastVolume = 0x0001;
constexpr std::uint64_t kFileIsDirectory = 0x0001, kFileHasTime = 0x0002, kFileHasCrc = 0x0004,
                        kFileSizeUnknown = 0x0008;
constexpr std::uint64_t kEncryptionRecord = 0x01, kHashRecord = 0x02, kTimeRecord = 0x03,
                        kVersionRecord = 0x04, kRedirectionRecord = 0x05;
constexpr std::uint64_t kHostUnix = 1;
constexpr std::uint64_t kBlake2sp = 0;
constexpr std::uint64_t kTimeIsUnix = 0x01, kTimeHasModified = 0x02, kTimeHasCreated = 0x04,
                        kTimeHasAccessed = 0x08, kTimeHasNanoseconds = 0x10;
// Seconds from 1601, where Windows counts its file times from, to 1970.
constexpr std::int64_t kWindowsEpochOffset = 11644473600;

ErrorOr<RarFileHeader> fileHeader5(const Block& block, std::uint64_t offset);

// Header type, header flags, extra area size and data size when flagged; the extra area
// ends the header.
ErrorOr<Block> blockFields5(FieldReader& reader, std::uint64_t offset) {
    Block block;
    std::uint64_t extraSize = 0;
    if (!reader.vint(block.type) || !reader.vint(block.flags) ||
        ((block.flags & kHasExtraArea) != 0 && !reader.vint(extraSize)) ||
        ((block.flags & kHasDataArea) != 0 && !reader.vint(block.dataSize)) ||
        extraSize > reader.left())
        return damaged("a block header with sizes that do not fit it", offset);
    reader.bytes(reader.left() - extraSize, block.fields);
    reader.bytes(extraSize, block.extra);
    if ((block.flags & (kSplitBefore | kSplitAfter)) != 0)
        return multiVolume();
    return block;
}

// CRC32 (4 bytes), header size (vint: type, flags and the rest), then the block's fields.
// Nothing is read on from a header that does not match its CRC; a file header that still
// reads names its entry in the words.
ErrorOr<Block> parseBlock5(std::string_view header, std::uint64_t offset) {
    FieldReader reader(header);
    std::uint64_t storedCrc = 0, headerSize = 0;
    reader.le(storedCrc, 4);
    reader.vint(headerSize);
    ErrorOr<Block> block = blockFields5(reader, offset);
    if (crc32Update(0, header.data() + 4, header.size() - 4) == storedCrc)
        return block;
    if (block && block->type == kFileHeader)
        if (const ErrorOr<RarFileHeader> entry = fileHeader5(*block, offset))
            return damaged("the header of \"" + entry->name + "\", whose CRC does not match,",
                           offset);
    return damaged("a block header whose CRC does not match", offset);
}

// Hash type, then the hash: BLAKE2sp, 32 bytes, is the one RAR 5 knows. A hash of another
// kind is passed over, as RAR's own extractor does (the header's CRC covers it all the same).
ErrorOr<void> readHashRecord5(RarFileHeader& entry, FieldReader record, std::uint64_t offset) {
    std::uint64_t type = 0;
    std::string_view hash;
    if (!record.vint(type))
        return damaged("a file header with a malformed hash record", offset);
    if (type != kBlake2sp)
        return {};
    if (!record.bytes(32, hash))
        return damaged("a file header with a BLAKE2 hash record too small for its hash", offset);
    std::array<std::uint8_t, 32> value{};
    std::copy(hash.begin(), hash.end(), value.begin());
    entry.dataBlake2 = value;
    return {};
}

// Flags, then the times flagged (Unix seconds in four bytes, or Windows' 100 ns steps
// since 1601 in eight), then with Unix times their nanoseconds in the same order.
ErrorOr<void> readTimeRecord5(RarFileHeader& entry, FieldReader record, std::uint64_t offset) {
    std::uint64_t flags = 0;
    if (!record.vint(flags))
        return damaged("a file header with a malformed time record", offset);
    const bool unixFormat = (flags & kTimeIsUnix) != 0;
    const std::size_t width = unixFormat ? 4 : 8;
    std::uint64_t times[3] = {};
    const std::uint64_t present[3] = {kTimeHasModified, kTimeHasCreated, kTimeHasAccessed};
    for (std::size_t i = 0; i < 3; ++i)
        if ((flags & present[i]) != 0 && !record.le(times[i], width))
            return damaged("a file header with a malformed time record", offset);
    if ((flags & kTimeHasModified) == 0)
        return {};
    if (!unixFormat) {
        entry.modified = static_cast<std::int64_t>(times[0] / 10'000'000) - kWindowsEpochOffset;
        entry.modifiedNanoseconds = static_cast<std::uint32_t>(times[0] % 10'000'000) * 100;
        return {};
    }
    entry.modified = static_cast<std::int64_t>(times[0]);
    std::uint64_t nanoseconds = 0;
    if ((flags & kTimeHasNanoseconds) != 0 && record.le(nanoseconds, 4) &&
        nanoseconds < 1'000'000'000)
        entry.modifiedNanoseconds = static_cast<std::uint32_t>(nanoseconds);
    return {};
}

// Type, flags, the target's name length and name.
ErrorOr<void> readRedirectionRecord5(RarFileHeader& entry, FieldReader record,
                                     std::uint64_t offset) {
    std::uint64_t type = 0, flags = 0, nameSize = 0;
    std::string_view target;
    if (!record.vint(type) || !record.vint(flags) || !record.vint(nameSize) ||
        !record.bytes(nameSize, target))
        return damaged("a file header with a malformed link record", offset);
    using Redirect = RarFileHeader::Redirect;
    switch (type) {
    case 1: // a Unix symbolic link
    case 2: // a Windows one
        entry.redirect = Redirect::symlink;
        entry.isSymlink = true;
        break;
    case 3:
        entry.redirect = Redirect::windowsJunction;
        break;
    case 4:
        entry.redirect = Redirect::hardLink;
        break;
    case 5:
        entry.redirect = Redirect::fileCopy;
        break;
    default:
        entry.redirect = Redirect::unknown;
        break;
    }
    entry.redirectTarget.assign(target);
    return {};
}

// The extra area's records: their size (of type and data), type and data. Those read here
// concern the entry: encryption, its hash, its times, the version of a file kept in
// several, and what a link or a reference points at.
ErrorOr<void> readExtraArea5(RarFileHeader& entry, std::string_view area, std::uint64_t offset) {
    FieldReader extra(area);
    while (extra.left() > 0) {
        std::uint64_t recordSize = 0, recordType = 0;
        std::string_view record;
        if (!extra.vint(recordSize) || !extra.bytes(recordSize, record) ||
            !FieldReader(record).vint(recordType))
            return damaged("a file header whose extra area does not add up", offset);
        FieldReader body(record);
        body.vint(recordType);
        if (recordType == kEncryptionRecord) {
            entry.isEncrypted = true;
        } else if (recordType == kHashRecord) {
            TRY(readHashRecord5(entry, body, offset));
        } else if (recordType == kTimeRecord) {
            TRY(readTimeRecord5(entry, body, offset));
        } else if (recordType == kRedirectionRecord) {
            TRY(readRedirectionRecord5(entry, body, offset));
        } else if (recordType == kVersionRecord) {
            // An older version of a file kept in the archive: libarchive names it
            // "name;version", and so must the list it is checked against.
            FieldReader version(record);
            std::uint64_t flags = 0, number = 0;
            version.vint(recordType);
            if (!version.vint(flags) || !version.vint(number))
                return damaged("a file header with a malformed version record", offset);
            entry.name += ";" + std::to_string(number);
            entry.isOlderVersion = true;
        }
    }
    return {};
}

// File flags, unpacked size, attributes, mtime and data CRC32 when flagged, compression
// information, host OS, name length, name; then the extra area.
ErrorOr<RarFileHeader> fileHeader5(const Block& block, std::uint64_t offset) {
    FieldReader fields(block.fields);
    std::uint64_t fileFlags = 0, unpacked = 0, attributes = 0, mtime = 0, crc = 0, compression = 0,
                  host = 0, nameSize = 0;
    std::string_view name;
    if (!fields.vint(fileFlags) || !fields.vint(unpacked) || !fields.vint(attributes) ||
        ((fileFlags & kFileHasTime) != 0 && !fields.le(mtime, 4)) ||
        ((fileFlags & kFileHasCrc) != 0 && !fields.le(crc, 4)) || !fields.vint(compression) ||
        !fields.vint(host) || !fields.vint(nameSize) || !fields.bytes(nameSize, name) ||
        fields.left() != 0)
        return damaged("a file header whose fields do not fit it", offset);
    RarFileHeader entry;
    entry.name.assign(name);
    entry.isDirectory = (fileFlags & kFileIsDirectory) != 0;
    if ((fileFlags & kFileHasCrc) != 0)
        entry.dataCrc32 = static_cast<std::uint32_t>(crc);
    if ((fileFlags & kFileSizeUnknown) == 0)
        entry.unpackedSize = unpacked;
    entry.modified = static_cast<std::int64_t>(mtime);
    if (host == kHostUnix)
        entry.unixPermissions = static_cast<std::uint32_t>(attributes & 07777);
    entry.headerOffset = offset;
    entry.packedSize = block.dataSize;
    // Compression information: bits 7 to 9 hold the method, 0 for stored.
    entry.isStored = ((compression >> 7) & 7) == 0 && !entry.isDirectory;
    TRY(readExtraArea5(entry, block.extra, offset));
    return entry;
}

ErrorOr<HeaderLength> headerLength5(std::string_view header, std::uint64_t offset) {
    std::uint64_t headerSize = 0;
    for (std::size_t i = 0;; ++i) {
        if (4 + i >= header.size())
            return HeaderLength{4 + i + 1, false};
        const auto byte = static_cast<std::uint8_t>(header[4 + i]);
        headerSize |= std::uint64_t{byte & 0x7Fu} << (7 * i);
        if ((byte & 0x80) == 0) {
            if (headerSize < 2)
                return damaged("a block header too small for its type and flags", offset);
            return HeaderLength{static_cast<std::size_t>(4 + i + 1 + headerSize), true};
        }
        if (i + 1 == kMaxRar5SizeBytes)
            return damaged("a block header size longer than three bytes", offset);
    }
}

ErrorOr<std::uint64_t> mainHeader5(std::string_view header, std::uint64_t offset) {
    const Block main = TRY(parseBlock5(header, offset));
    if (main.type == kEncryptionHeader)
        return encryptedHeaders();
    FieldReader fields(main.fields);
    std::uint64_t flags = 0, volume = 0;
    // Fields a later RAR may add after these are passed over, as RAR's own extractor does.
    if (main.type != kMainHeader || !fields.vint(flags) ||
        ((flags & kHasVolumeNumber) != 0 && !fields.vint(volume)))
        return damaged("no valid main header", offset);
    if ((flags & kArchiveIsVolume) != 0)
        return multiVolume();
    return main.dataSize;
}

ErrorOr<void> checkEndHeader5(const Block& end, std::uint64_t offset) {
    FieldReader fields(end.fields);
    std::uint64_t flags = 0;
    // An end header without flags has none set: RAR's own extractor reads it so.
    if (fields.left() > 0 && !fields.vint(flags))
        return damaged("an end-of-archive header whose flags do not fit it", offset);
    if ((flags & kEndNotLastVolume) != 0)
        return multiVolume();
    return {};
}

// Service headers (comments, quick open data, recovery) and types unknown here carry no
// entries: only their data is passed over.
ErrorOr<Block> block5(std::string_view header, std::uint64_t offset) {
    const Block block = TRY(parseBlock5(header, offset));
    if (block.type == kMainHeader)
        return damaged("a second main header", offset);
    if (block.type == kEncryptionHeader)
        return encryptedHeaders();
    if (block.type == kEndHeader)
        TRY(checkEndHeader5(block, offset));
    return block;
}

} // namespace

const FormatWalk kRar5Walk{
    .signature = {"Rar!\x1A\x07\x01\x00", 8},
    .needsEndHeader = true,
    .fileType = kFileHeader,
    .endType = kEndHeader,
    .headerLength = headerLength5,
    .mainHeader = mainHeader5,
    .block = block5,
    .fileHeader = fileHeader5,
};

} // namespace korvane::rar
