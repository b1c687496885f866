#include "finish/rar_checksums.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace korvane {
namespace {

// ---- CRC32 ----

// Eight tables, so that the loop takes eight bytes per step rather than one: for the tails
// of the folding below, and for processors without it.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
    CrcTables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        tables[0][i] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

#if defined(__x86_64__)
#define KORVANE_CRC_FOLDING 1
// Carry-less multiplication folds the data 64 bytes per step (the method of Intel's paper
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ Instruction"): some 8 GB/s
// where the tables give 1.5, so that checking a 1 GiB package costs a tenth of a second
// of CPU rather than the fifth of the whole extraction it took with the tables.
#define KORVANE_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

KORVANE_FOLDING_TARGET inline __m128i foldInto(__m128i folded, __m128i constants, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(folded, constants, 0x00),
                                       _mm_clmulepi64_si128(folded, constants, 0x11)),
                         next);
}

// The CRC state (inverted CRC) after size bytes, size a multiple of 16 and at least 64.
KORVANE_FOLDING_TARGET std::uint32_t crc32Folded(std::uint32_t state, const std::uint8_t* bytes,
                                                 std::size_t size) {
    // x^n mod P, bit-reflected, for folding across 4 x 128 and across 128 bits, and for
    // the 64-bit step; then mu and P itself for the Barrett reduction to 32 bits.
    const __m128i across512 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i across128 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i across64 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    auto load = [](const std::uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };

    __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x1 = load(bytes + 16), x2 = load(bytes + 32), x3 = load(bytes + 48);
    for (bytes += 64, size -= 64; size >= 64; bytes += 64, size -= 64) {
        x0 = foldInto(x0, across512, load(bytes));
        x1 = foldInto(x1, across512, load(bytes + 16));
        x2 = foldInto(x2, across512, load(bytes + 32));
        x3 = foldInto(x3, across512, load(bytes + 48));
    }
    x0 = foldInto(x0, across128, x1);
    x0 = foldInto(x0, across128, x2);
    x0 = foldInto(x0, across128, x3);
    for (; size >= 16; bytes += 16, size -= 16)
        x0 = foldInto(x0, across128, load(bytes));

    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, across128, 0x10));
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(x0, low32), across64, 0x00));
    __m128i reduced = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
    reduced = _mm_clmulepi64_si128(_mm_and_si128(reduced, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, reduced), 1));
}

bool canFold() {
    static const bool supported =
        __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse4.1") != 0;
    return supported;
}
#endif

// ---- Reading fields ----

// Takes fields off the front of a header; every take checks the bytes are there.
class FieldReader {
  public:
    explicit FieldReader(std::string_view bytes) : rest_(bytes) {}

    bool u8(std::uint8_t& value) {
        if (rest_.empty())
            return false;
        value = static_cast<std::uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return true;
    }
    bool le(std::uint64_t& value, std::size_t width) {
        if (rest_.size() < width)
            return false;
        value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= std::uint64_t{static_cast<std::uint8_t>(rest_[i])} << (8 * i);
        rest_.remove_prefix(width);
        return true;
    }
    // RAR 5's variable-length integer: seven bits a byte, low bits first, the high bit set
    // while more follow; at most ten bytes, and nothing beyond 64 bits.
    bool vint(std::uint64_t& value) {
        value = 0;
        for (std::size_t i = 0; i < 10; ++i) {
            if (i >= rest_.size())
                return false;
            const auto byte = static_cast<std::uint8_t>(rest_[i]);
            if (i == 9 && (byte & 0x7E) != 0)
                return false;
            value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
            if ((byte & 0x80) == 0) {
                rest_.remove_prefix(i + 1);
                return true;
            }
        }
        return false;
    }
    bool bytes(std::uint64_t count, std::string_view& value) {
        if (count > rest_.size())
            return false;
        value = rest_.substr(0, count);
        rest_.remove_prefix(count);
        return true;
    }
    std::size_t left() const { return rest_.size(); }

  private:
    std::string_view rest_;
};

std::string at(std::uint64_t offset) {
    return " at byte " + std::to_string(offset);
}

std::unexpected<Error> damaged(std::string_view what, std::uint64_t offset) {
    return fail("damaged archive: " + std::string(what) + at(offset));
}

std::unexpected<Error> endsInside(std::string_view what, std::uint64_t offset) {
    return fail("the archive ends inside " + std::string(what) + at(offset) +
                " (incomplete download?)");
}

std::unexpected<Error> multiVolume() {
    return fail("multi-volume archives are not supported");
}

std::unexpected<Error> encryptedHeaders() {
    return fail("the archive's headers are encrypted: encrypted archives are not supported");
}

void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// UTF-16 up to the first zero unit (where libarchive's conversion stops too); a lone
// surrogate becomes U+FFFD.
std::string utf8FromUtf16(const std::vector<std::uint16_t>& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
        const std::uint32_t unit = units[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

// A RAR 4 name with the Unicode flag is either UTF-8 (no zero byte in it) or an OEM name,
// a zero byte and the UTF-16 name compressed against the OEM one: a high byte, then flag
// bytes announcing four units each, two bits per unit from the highest: 0 = one low byte,
// 1 = one low byte with the high byte, 2 = low and high byte, 3 = a run copied from the
// OEM name (length byte, plus a correction byte added to each when the length's top bit
// is set).
std::optional<std::string> rar4Name(std::string_view stored, bool unicode) {
    std::string name;
    const std::size_t zero = stored.find('\0');
    if (!unicode || zero == std::string_view::npos) {
        name.assign(stored);
    } else {
        const std::string_view oem = stored.substr(0, zero);
        FieldReader encoded(stored.substr(zero + 1));
        std::uint8_t high = 0;
        if (!encoded.u8(high))
            return std::nullopt;
        std::vector<std::uint16_t> units;
        std::uint8_t flags = 0;
        int flagBits = 0;
        while (encoded.left() > 0) {
            if (flagBits == 0) {
                encoded.u8(flags);
                flagBits = 8;
            }
            flagBits -= 2;
            std::uint8_t low = 0, top = 0, length = 0, correction = 0;
            switch ((flags >> flagBits) & 3) {
            case 0:
                if (!encoded.u8(low))
                    return std::nullopt;
                units.push_back(low);
                break;
            case 1:
                if (!encoded.u8(low))
                    return std::nullopt;
                units.push_back(static_cast<std::uint16_t>(high << 8 | low));
                break;
            case 2:
                if (!encoded.u8(low) || !encoded.u8(top))
                    return std::nullopt;
                units.push_back(static_cast<std::uint16_t>(top << 8 | low));
                break;
            default:
                if (!encoded.u8(length) || ((length & 0x80) != 0 && !encoded.u8(correction)))
                    return std::nullopt;
                for (int count = (length & 0x7F) + 2; count > 0; --count) {
                    if (units.size() >= oem.size())
                        return std::nullopt;
                    const auto base = static_cast<std::uint8_t>(oem[units.size()]);
                    units.push_back(
                        (length & 0x80) != 0
                            ? static_cast<std::uint16_t>(high << 8 | ((base + correction) & 0xFF))
                            : base);
                }
                break;
            }
        }
        name = utf8FromUtf16(units);
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

constexpr std::string_view kRar5Signature{"Rar!\x1A\x07\x01\x00", 8};
constexpr std::string_view kRar4Signature{"Rar!\x1A\x07\x00", 7};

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
constexpr std::uint64_t kEncryptionRecord = 0x01, kVersionRecord = 0x04;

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

// One block header, complete: its fields point into the header's bytes.
struct Block {
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::string_view fields; // RAR 5: after the general fields; RAR 4: the whole header
    std::string_view extra;  // RAR 5 only
    std::uint64_t dataSize = 0;
};

// CRC32 (4 bytes), header size (vint: type, flags and the rest), header type, header
// flags, extra area size and data size when flagged; the extra area ends the header.
ErrorOr<Block> parseBlock5(std::string_view header, std::uint64_t offset) {
    FieldReader reader(header);
    std::uint64_t storedCrc = 0, headerSize = 0;
    reader.le(storedCrc, 4);
    reader.vint(headerSize);
    if (crc32Update(0, header.data() + 4, header.size() - 4) != storedCrc)
        return damaged("a block header whose CRC does not match", offset);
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
    // Old block types (comments, authenticity, recovery) may count their data into the
    // CRC or not; they carry no entries, so their CRC is left to their readers.
    if (block.type == kMainHead || block.type == kFileHead || block.type == kSubHead ||
        block.type == kEndArcHead) {
        if ((crc32Update(0, header.data() + 2, header.size() - 2) & 0xFFFF) != storedCrc)
            return damaged("a block header whose CRC does not match", offset);
    }
    return block;
}

// File flags, unpacked size, attributes, mtime and data CRC32 when flagged, compression
// information, host OS, name length, name; extra records (size of type and data, type,
// data) in the extra area.
ErrorOr<RarFileHeader> fileHeader5(const Block& block, std::uint64_t offset) {
    FieldReader fields(block.fields);
    std::uint64_t fileFlags = 0, unpacked = 0, ignored = 0, crc = 0, nameSize = 0;
    std::string_view name;
    if (!fields.vint(fileFlags) || !fields.vint(unpacked) || !fields.vint(ignored) ||
        ((fileFlags & kFileHasTime) != 0 && !fields.le(ignored, 4)) ||
        ((fileFlags & kFileHasCrc) != 0 && !fields.le(crc, 4)) || !fields.vint(ignored) ||
        !fields.vint(ignored) || !fields.vint(nameSize) || !fields.bytes(nameSize, name) ||
        fields.left() != 0)
        return damaged("a file header whose fields do not fit it", offset);
    RarFileHeader entry;
    entry.name.assign(name);
    entry.isDirectory = (fileFlags & kFileIsDirectory) != 0;
    if ((fileFlags & kFileHasCrc) != 0)
        entry.dataCrc32 = static_cast<std::uint32_t>(crc);
    if ((fileFlags & kFileSizeUnknown) == 0)
        entry.unpackedSize = unpacked;
    FieldReader extra(block.extra);
    while (extra.left() > 0) {
        std::uint64_t recordSize = 0, recordType = 0;
        std::string_view record;
        if (!extra.vint(recordSize) || !extra.bytes(recordSize, record) ||
            !FieldReader(record).vint(recordType))
            return damaged("a file header whose extra area does not add up", offset);
        if (recordType == kEncryptionRecord) {
            entry.isEncrypted = true;
        } else if (recordType == kVersionRecord) {
            // An older version of a file kept in the archive: libarchive names it
            // "name;version", and so must the list it is checked against.
            FieldReader version(record);
            std::uint64_t flags = 0, number = 0;
            version.vint(recordType);
            if (!version.vint(flags) || !version.vint(number))
                return damaged("a file header with a malformed version record", offset);
            entry.name += ";" + std::to_string(number);
        }
    }
    return entry;
}

// After the general fields: PACK_SIZE, UNP_SIZE, HOST_OS, FILE_CRC, FTIME, UNP_VER, METHOD,
// NAME_SIZE, ATTR, the high sizes when large, the name, the salt when salted.
ErrorOr<RarFileHeader> fileHeader4(const Block& block, std::uint64_t offset) {
    if ((block.flags & kFileSplit) != 0)
        return multiVolume();
    FieldReader fields(block.fields.substr(kRar4BaseSize + 4));
    std::uint64_t unpacked = 0, crc = 0, nameSize = 0, high = 0, ignored = 0;
    fields.le(unpacked, 4);
    fields.le(ignored, 1);
    fields.le(crc, 4);
    fields.le(ignored, 6);
    fields.le(nameSize, 2);
    fields.le(ignored, 4);
    if ((block.flags & kFileLarge) != 0) {
        fields.le(ignored, 4);
        fields.le(high, 4);
    }
    std::string_view storedName;
    if (!fields.bytes(nameSize, storedName) ||
        ((block.flags & kFileSalt) != 0 && fields.left() < 8))
        return damaged("a file header whose name does not fit it", offset);
    std::optional<std::string> name = rar4Name(storedName, (block.flags & kFileUnicode) != 0);
    if (!name)
        return damaged("a file header with a malformed Unicode name", offset);
    RarFileHeader entry;
    entry.name = std::move(*name);
    entry.isDirectory = (block.flags & kFileDirectory) == kFileDirectory;
    entry.isEncrypted = (block.flags & kFileEncrypted) != 0;
    entry.dataCrc32 = static_cast<std::uint32_t>(crc);
    entry.unpackedSize = high << 32 | unpacked;
    return entry;
}

} // namespace

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const CrcTables& t = kCrcTables;
    crc = ~crc;
#ifdef KORVANE_CRC_FOLDING
    if (size >= 64 && canFold()) {
        const std::size_t folded = size & ~std::size_t{15};
        crc = crc32Folded(crc, bytes, folded);
        bytes += folded;
        size -= folded;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; size >= 8; size -= 8, bytes += 8) {
            std::uint32_t low = 0, high = 0;
            std::memcpy(&low, bytes, 4);
            std::memcpy(&high, bytes + 4, 4);
            low ^= crc;
            crc = t[7][low & 0xFF] ^ t[6][low >> 8 & 0xFF] ^ t[5][low >> 16 & 0xFF] ^
                  t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][high >> 8 & 0xFF] ^
                  t[1][high >> 16 & 0xFF] ^ t[0][high >> 24];
        }
    }
    for (; size > 0; --size, ++bytes)
        crc = t[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void RarHeaderParser::fail(Error error) {
    error_ = std::move(error);
    stage_ = Stage::failed;
    header_.clear();
    header_.shrink_to_fit();
}

// How much of the current header there must be: all of it once its size is known,
// otherwise enough to learn more.
RarHeaderParser::Need RarHeaderParser::need() {
    const std::size_t have = header_.size();
    if (stage_ == Stage::signature) {
        if (have < kRar4Signature.size())
            return {kRar4Signature.size(), false};
        if (header_.starts_with(kRar4Signature))
            return {kRar4Signature.size(), true};
        if (!header_.starts_with(kRar5Signature.substr(0, std::min(have, kRar5Signature.size())))) {
            fail(header_.starts_with(kRar4Signature.substr(0, 6))
                     ? Error{"unsupported RAR format version"}
                     : Error{"not a RAR archive"});
            return {0, false};
        }
        return {kRar5Signature.size(), have >= kRar5Signature.size()};
    }
    if (!rar5_) {
        if (have < kRar4BaseSize)
            return {kRar4BaseSize, false};
        const std::size_t headSize = static_cast<std::uint8_t>(header_[5]) |
                                     static_cast<std::size_t>(static_cast<std::uint8_t>(header_[6]))
                                         << 8;
        if (headSize < kRar4BaseSize) {
            fail(damaged("a block smaller than its own header", offset_).error());
            return {0, false};
        }
        return {headSize, true};
    }
    std::uint64_t headerSize = 0;
    for (std::size_t i = 0;; ++i) {
        if (4 + i >= have)
            return {4 + i + 1, false};
        const auto byte = static_cast<std::uint8_t>(header_[4 + i]);
        headerSize |= std::uint64_t{byte & 0x7Fu} << (7 * i);
        if ((byte & 0x80) == 0) {
            if (headerSize < 2) {
                fail(damaged("a block header too small for its type and flags", offset_).error());
                return {0, false};
            }
            return {static_cast<std::size_t>(4 + i + 1 + headerSize), true};
        }
        if (i + 1 == kMaxRar5SizeBytes) {
            fail(damaged("a block header size longer than three bytes", offset_).error());
            return {0, false};
        }
    }
}

void RarHeaderParser::feed(std::string_view bytes) {
    while (!bytes.empty() && stage_ != Stage::ended && stage_ != Stage::failed) {
        if (skip_ > 0) {
            const std::size_t passed =
                static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
            skip_ -= passed;
            offset_ += passed;
            bytes.remove_prefix(passed);
            continue;
        }
        Need needed = need();
        while (stage_ != Stage::failed && !(needed.complete && header_.size() >= needed.length)) {
            if (header_.size() < needed.length) {
                const std::size_t taken = std::min(needed.length - header_.size(), bytes.size());
                header_.append(bytes.substr(0, taken));
                bytes.remove_prefix(taken);
                if (header_.size() < needed.length)
                    return; // the rest comes with the next bytes
            }
            needed = need();
        }
        if (stage_ == Stage::failed)
            return;
        takeHeader();
        offset_ += needed.length;
        header_.clear();
    }
}

void RarHeaderParser::takeHeader() {
    if (stage_ == Stage::signature) {
        rar5_ = header_.size() == kRar5Signature.size();
        stage_ = Stage::mainHeader;
    } else if (stage_ == Stage::mainHeader) {
        takeMainHeader();
    } else if (rar5_) {
        takeBlock5();
    } else {
        takeBlock4();
    }
}

void RarHeaderParser::takeMainHeader() {
    ErrorOr<Block> parsed = rar5_ ? parseBlock5(header_, offset_) : parseBlock4(header_, offset_);
    if (!parsed)
        return fail(parsed.error());
    const Block& main = *parsed;
    if (rar5_) {
        if (main.type == kEncryptionHeader)
            return fail(encryptedHeaders().error());
        FieldReader fields(main.fields);
        std::uint64_t flags = 0, volume = 0;
        if (main.type != kMainHeader || !fields.vint(flags) ||
            ((flags & kHasVolumeNumber) != 0 && !fields.vint(volume)) || fields.left() != 0)
            return fail(damaged("no valid main header", offset_).error());
        if ((flags & kArchiveIsVolume) != 0)
            return fail(multiVolume().error());
    } else {
        if (main.type != kMainHead || main.fields.size() < kRar4MainSize)
            return fail(damaged("no valid main header", offset_).error());
        if ((main.flags & (kMainVolume | kMainFirstVolume)) != 0)
            return fail(multiVolume().error());
        if ((main.flags & kMainEncryptedHeaders) != 0)
            return fail(encryptedHeaders().error());
    }
    stage_ = Stage::blocks;
    skip_ = main.dataSize;
    skipping_ = "the main header's data";
    dataStart_ = offset_ + header_.size();
}

void RarHeaderParser::takeBlock5() {
    ErrorOr<Block> parsed = parseBlock5(header_, offset_);
    if (!parsed)
        return fail(parsed.error());
    const Block& block = *parsed;
    if (block.type == kMainHeader)
        return fail(damaged("a second main header", offset_).error());
    if (block.type == kEncryptionHeader)
        return fail(encryptedHeaders().error());
    if (block.type == kEndHeader) {
        FieldReader fields(block.fields);
        std::uint64_t flags = 0;
        if (!fields.vint(flags))
            return fail(
                damaged("an end-of-archive header too small for its flags", offset_).error());
        if ((flags & kEndNotLastVolume) != 0)
            return fail(multiVolume().error());
        stage_ = Stage::ended;
        return;
    }
    skipping_ = "a block's data";
    // Service headers (comments, quick open data, recovery) and types unknown here carry
    // no entries: only their data is passed over.
    if (block.type == kFileHeader) {
        ErrorOr<RarFileHeader> entry = fileHeader5(block, offset_);
        if (!entry)
            return fail(entry.error());
        skipping_ = "the data of \"" + entry->name + "\"";
        entries_.push_back(std::move(*entry));
    }
    skip_ = block.dataSize;
    dataStart_ = offset_ + header_.size();
}

void RarHeaderParser::takeBlock4() {
    ErrorOr<Block> parsed = parseBlock4(header_, offset_);
    if (!parsed)
        return fail(parsed.error());
    const Block& block = *parsed;
    if (block.type == kMainHead)
        return fail(damaged("a second main header", offset_).error());
    if (block.type == kEndArcHead) {
        if ((block.flags & kEndNextVolume) != 0)
            return fail(multiVolume().error());
        stage_ = Stage::ended;
        return;
    }
    skipping_ = "a block's data";
    // Service blocks (comments, recovery records), old and unknown blocks carry no entries.
    if (block.type == kFileHead) {
        ErrorOr<RarFileHeader> entry = fileHeader4(block, offset_);
        if (!entry)
            return fail(entry.error());
        skipping_ = "the data of \"" + entry->name + "\"";
        entries_.push_back(std::move(*entry));
    }
    skip_ = block.dataSize;
    dataStart_ = offset_ + header_.size();
}

void RarHeaderParser::finish() {
    if (stage_ == Stage::ended || stage_ == Stage::failed)
        return;
    if (skip_ > 0)
        fail(endsInside(skipping_, dataStart_).error());
    else if (stage_ == Stage::signature)
        fail(
            Error{"not a RAR archive: it ends after " + std::to_string(header_.size()) + " bytes"});
    else if (!header_.empty() || stage_ == Stage::mainHeader)
        fail(endsInside("a block header", offset_).error());
    // Only RAR 5 insists on its end header: old RAR 4 packers did not write one.
    else if (rar5_)
        fail(Error{"the archive ends without its end-of-archive header (incomplete download?)"});
    else
        stage_ = Stage::ended;
}

bool RarHeaderParser::ready() const {
    return !entries_.empty() || stage_ == Stage::ended || stage_ == Stage::failed;
}

ErrorOr<std::optional<RarFileHeader>> RarHeaderParser::next() {
    if (!entries_.empty()) {
        RarFileHeader entry = std::move(entries_.front());
        entries_.pop_front();
        return entry;
    }
    if (stage_ == Stage::failed)
        return std::unexpected<Error>(*error_);
    if (stage_ == Stage::ended)
        return std::nullopt;
    return korvane::fail("the archive's headers have not been read this far");
}

ErrorOr<std::vector<RarFileHeader>> readRarFileHeaders(std::string_view bytes) {
    RarHeaderParser parser;
    parser.feed(bytes);
    parser.finish();
    std::vector<RarFileHeader> entries;
    while (std::optional<RarFileHeader> entry = TRY(parser.next()))
        entries.push_back(std::move(*entry));
    return entries;
}

} // namespace korvane
