#include "support/rar_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvane::test {
namespace {

constexpr char kRar4Signature[] = "Rar!\x1A\x07\x00";
constexpr char kRar5Signature[] = "Rar!\x1A\x07\x01\x00";

std::uint32_t crc32Of(std::string_view bytes, std::uint32_t crc = 0) {
    // zlib's crc32 takes a uInt length: feed it in pieces so that any size works.
    while (!bytes.empty()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = static_cast<std::uint32_t>(
            ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(piece)));
        bytes.remove_prefix(piece);
    }
    return crc;
}

void putLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// RAR 5 variable-length integer: seven bits per byte, low bits first, the high bit of a
// byte set when another byte follows.
void putVint(std::string& out, std::uint64_t value) {
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value != 0);
}

// A RAR 5 header block: the CRC32 of what follows it (spoilt when damaged), the header
// size, then the header itself.
std::string rar5Block(const std::string& body, bool damaged = false) {
    std::string header;
    putVint(header, body.size());
    header += body;
    std::string block;
    putLe(block, crc32Of(header) ^ (damaged ? 1 : 0), 4);
    return block + header;
}

std::uint32_t modeWithType(const RarEntry& entry, std::uint32_t permissions) {
    switch (entry.kind) {
    case RarEntryKind::directory:
        return 0040000 | permissions;
    case RarEntryKind::symlink:
        return 0120000 | permissions;
    default:
        return 0100000 | permissions;
    }
}

bool packedOnUnix(const RarEntry& entry) {
    return entry.unixMode.has_value() || entry.kind == RarEntryKind::symlink;
}

std::uint32_t defaultPermissions(const RarEntry& entry) {
    switch (entry.kind) {
    case RarEntryKind::directory:
        return 0755;
    case RarEntryKind::symlink:
        return 0777;
    default:
        return 0644;
    }
}

// Windows attributes: FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_ARCHIVE.
std::uint32_t attributes(const RarEntry& entry) {
    if (packedOnUnix(entry))
        return modeWithType(entry, entry.unixMode.value_or(defaultPermissions(entry)));
    return entry.kind == RarEntryKind::directory ? 0x10 : 0x20;
}

// ---- RAR 1.5-4 ----

enum Rar4BlockType : std::uint8_t { kMainHead = 0x73, kFileHead = 0x74, kEndArcHead = 0x7B };

// Header flags: of the main header, of a file header, and of any block.
enum Rar4Flag : std::uint16_t {
    kMainSolid = 0x0008,
    kFileEncrypted = 0x0004,
    kFileSolid = 0x0010,
    kFileDirectory = 0x00E0, // all three dictionary bits set
    kFileLarge = 0x0100,
    kFileUnicode = 0x0200,
    kFileSalt = 0x0400,
    kLongBlock = 0x8000,
    kSkipIfUnknown = 0x4000,
};

// File header fields: the system that packed it, how, and what a reader must be.
enum Rar4FileField : std::uint8_t {
    kHostWin32 = 2,
    kHostUnix = 3,
    kMethodStore = 0x30,
    kVersionNeeded = 20, // 2.0 reads stored entries
};

// A block: the low 16 bits of the CRC32 of everything after the CRC field itself.
std::string rar4Block(std::uint8_t type, std::uint16_t flags, std::string_view fields,
                      bool damaged = false) {
    std::string body;
    body.push_back(static_cast<char>(type));
    putLe(body, flags, 2);
    putLe(body, 7 + fields.size(), 2);
    body.append(fields);
    std::string block;
    putLe(block, (crc32Of(body) ^ (damaged ? 1 : 0)) & 0xFFFF, 2);
    return block + body;
}

std::uint32_t dosTime(std::uint32_t unixSeconds) {
    std::time_t seconds = unixSeconds;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return static_cast<std::uint32_t>((utc.tm_year - 80) << 25 | (utc.tm_mon + 1) << 21 |
                                      utc.tm_mday << 16 | utc.tm_hour << 11 | utc.tm_min << 5 |
                                      utc.tm_sec / 2);
}

std::vector<std::uint16_t> utf16(std::string_view utf8) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1   ? lead
                             : length == 2 ? lead & 0x1F
                             : length == 3 ? lead & 0x0F
                                           : lead & 0x07;
        for (int k = 1; k < length && i + k < utf8.size(); ++k)
            code = code << 6 | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3F);
        i += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 | code >> 10));
            units.push_back(static_cast<std::uint16_t>(0xDC00 | (code & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(code));
        }
    }
    return units;
}

// A name that isn't plain ASCII is stored twice: as the OEM-code-page name that old
// readers show, then after a zero byte as compressed UTF-16. The compressed form opens
// with one "high byte"; each flag byte then announces four units (two bits each, highest
// first): 0 = one byte with high byte 0, 1 = one byte with the announced high byte,
// 2 = low and high byte. (3 copies runs from the OEM name; not needed to be readable.)
std::string rar4UnicodeName(std::string_view utf8) {
    std::string oem;
    for (char c : utf8)
        if (static_cast<std::uint8_t>(c) < 0x80)
            oem.push_back(c);
        else if ((static_cast<std::uint8_t>(c) & 0xC0) == 0xC0)
            oem.push_back('?'); // one per character: continuation bytes are skipped
    const std::vector<std::uint16_t> units = utf16(utf8);
    std::uint8_t high = 0;
    for (std::uint16_t unit : units)
        if (unit >> 8) {
            high = static_cast<std::uint8_t>(unit >> 8);
            break;
        }
    std::string encoded(1, static_cast<char>(high));
    for (std::size_t group = 0; group < units.size(); group += 4) {
        const std::size_t flagAt = encoded.size();
        encoded.push_back(0);
        std::uint8_t flags = 0;
        for (std::size_t k = 0; k < 4 && group + k < units.size(); ++k) {
            const std::uint16_t unit = units[group + k];
            std::uint8_t op = 2;
            if (unit >> 8 == 0)
                op = 0;
            else if (unit >> 8 == high)
                op = 1;
            flags |= static_cast<std::uint8_t>(op << (6 - 2 * k));
            encoded.push_back(static_cast<char>(unit & 0xFF));
            if (op == 2)
                encoded.push_back(static_cast<char>(unit >> 8));
        }
        encoded[flagAt] = static_cast<char>(flags);
    }
    return oem + '\0' + encoded;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
}

} // namespace

RarWriter::RarWriter(std::ostream& out, RarFormat format, RarOptions options)
    : out_(out), format_(format), options_(options) {
    if (format_ == RarFormat::rar4) {
        out_.write(kRar4Signature, 7);
        std::string fields;
        putLe(fields, 0, 2); // reserved
        putLe(fields, 0, 4); // reserved
        out_ << rar4Block(kMainHead, options_.solid ? kMainSolid : 0, fields);
    } else {
        out_.write(kRar5Signature, 8);
        std::string body;
        putVint(body, 1); // main archive header
        putVint(body, 0); // no extra area
        putVint(body, options_.solid ? 0x0004 : 0);
        out_ << rar5Block(body);
    }
}

void RarWriter::add(const RarEntry& entry) {
    if (format_ == RarFormat::rar4)
        addRar4(entry);
    else
        addRar5(entry);
    first_ = false;
}

void RarWriter::addRar4(const RarEntry& entry) {
    if (entry.kind == RarEntryKind::hardlink)
        throw std::invalid_argument("RAR 4 has no hard links");
    const bool onUnix = packedOnUnix(entry);
    // The 1.5-4 format keeps DOS separators whichever system packed the entry.
    std::string name = entry.path;
    std::replace(name.begin(), name.end(), '/', '\\');
    std::uint16_t flags = kLongBlock;
    if (!isAscii(name) && !entry.oemName) {
        name = rar4UnicodeName(name);
        flags |= kFileUnicode;
    }
    const std::string_view data =
        entry.kind == RarEntryKind::directory ? std::string_view{} : entry.data;
    if (entry.kind == RarEntryKind::directory)
        flags |= kFileDirectory;
    if (entry.encrypted)
        flags |= kFileEncrypted | kFileSalt;
    if (options_.solid && !first_)
        flags |= kFileSolid;
    const std::uint64_t unpacked = entry.declaredSize.value_or(data.size());
    const bool large = data.size() > 0xFFFFFFFFu || unpacked > 0xFFFFFFFFu;
    if (large)
        flags |= kFileLarge;

    std::uint32_t crc = crc32Of(data);
    if (entry.damagedCrc)
        crc ^= 0x00000001;
    std::string fields;
    putLe(fields, data.size() & 0xFFFFFFFF, 4); // packed size
    putLe(fields, unpacked & 0xFFFFFFFF, 4);    // unpacked size
    fields.push_back(static_cast<char>(onUnix ? kHostUnix : kHostWin32));
    putLe(fields, crc, 4);
    putLe(fields, dosTime(options_.mtime), 4);
    fields.push_back(static_cast<char>(kVersionNeeded));
    fields.push_back(static_cast<char>(kMethodStore));
    putLe(fields, name.size(), 2);
    putLe(fields, attributes(entry), 4);
    if (large) {
        putLe(fields, data.size() >> 32, 4);
        putLe(fields, unpacked >> 32, 4);
    }
    fields += name;
    if (entry.encrypted)
        fields.append("SALTSALT", 8);
    out_ << rar4Block(kFileHead, flags, fields, entry.damagedHeader);
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void RarWriter::addRar5(const RarEntry& entry) {
    constexpr std::uint64_t kExtraArea = 0x0001, kDataArea = 0x0002;
    constexpr std::uint64_t kIsDirectory = 0x0001, kHasTime = 0x0002, kHasCrc = 0x0004;
    constexpr std::uint64_t kHostWindows = 0, kHostUnix5 = 1;
    constexpr std::uint64_t kEncryptionRecord = 0x01, kRedirectionRecord = 0x05;
    constexpr std::uint64_t kUnixSymlink = 1, kHardLink = 4, kFileCopy = 5;

    std::string extra;
    auto addRecord = [&extra](std::uint64_t type, const std::string& data) {
        std::string record;
        putVint(record, type);
        record += data;
        putVint(extra, record.size());
        extra += record;
    };
    if (entry.kind == RarEntryKind::symlink || entry.kind == RarEntryKind::hardlink ||
        entry.kind == RarEntryKind::fileCopy) {
        std::string redirection;
        putVint(redirection, entry.kind == RarEntryKind::symlink    ? kUnixSymlink
                             : entry.kind == RarEntryKind::hardlink ? kHardLink
                                                                    : kFileCopy);
        putVint(redirection, 0); // target is not a directory
        putVint(redirection, entry.data.size());
        redirection += entry.data;
        addRecord(kRedirectionRecord, redirection);
    }
    if (entry.encrypted) {
        std::string encryption;
        putVint(encryption, 0);                   // AES-256
        putVint(encryption, 0);                   // no password check value
        encryption.push_back(15);                 // log2 of the key derivation rounds
        encryption.append(16, '\x5A');            // salt
        encryption.append(16, '\xA5');            // initialisation vector
        addRecord(kEncryptionRecord, encryption); // data is left as it is
    }

    // Links keep their target in the redirection record, not in the data.
    const bool hasData = entry.kind == RarEntryKind::file;
    const std::string_view data = hasData ? std::string_view{entry.data} : std::string_view{};
    std::uint64_t headerFlags = 0;
    if (!extra.empty())
        headerFlags |= kExtraArea;
    // Every file header has a data area, if only an empty one: readers expect its size.
    headerFlags |= kDataArea;
    std::uint64_t fileFlags = kHasTime;
    if (entry.kind == RarEntryKind::directory)
        fileFlags |= kIsDirectory;
    if (hasData)
        fileFlags |= kHasCrc;
    std::uint32_t crc = crc32Of(data);
    if (entry.damagedCrc)
        crc ^= 0x00000001;
    // Compression information: algorithm version 0, method 0 (store), the solid bit for
    // every entry after the first in a solid archive.
    const std::uint64_t compression = options_.solid && !first_ ? 0x0040 : 0;

    std::string body;
    putVint(body, 2); // file header
    putVint(body, headerFlags);
    if (!extra.empty())
        putVint(body, extra.size());
    putVint(body, data.size());
    putVint(body, fileFlags);
    putVint(body, entry.declaredSize.value_or(data.size()));
    putVint(body, attributes(entry));
    putLe(body, options_.mtime, 4);
    if (hasData)
        putLe(body, crc, 4);
    putVint(body, compression);
    putVint(body, packedOnUnix(entry) ? kHostUnix5 : kHostWindows);
    putVint(body, entry.path.size());
    body += entry.path;
    body += extra;
    out_ << rar5Block(body, entry.damagedHeader);
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void RarWriter::finish() {
    if (format_ == RarFormat::rar4) {
        out_ << rar4Block(kEndArcHead, kSkipIfUnknown, {});
        return;
    }
    std::string body;
    putVint(body, 5); // end of archive header
    putVint(body, 0); // no header flags
    putVint(body, 0); // last volume
    out_ << rar5Block(body);
}

namespace {

void writeArchive(std::ostream& out, RarFormat format, const std::vector<RarEntry>& entries,
                  RarOptions options) {
    RarWriter writer(out, format, options);
    for (const RarEntry& entry : entries)
        writer.add(entry);
    writer.finish();
}

} // namespace

std::string writeRar(RarFormat format, const std::vector<RarEntry>& entries, RarOptions options) {
    std::ostringstream out;
    writeArchive(out, format, entries, options);
    return std::move(out).str();
}

bool writeRarFile(const std::string& path, RarFormat format, const std::vector<RarEntry>& entries,
                  RarOptions options) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    writeArchive(out, format, entries, options);
    out.close();
    return static_cast<bool>(out);
}

const char* formatName(RarFormat format) {
    return format == RarFormat::rar4 ? "rar4" : "rar5";
}

} // namespace korvane::test
