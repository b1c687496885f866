/*
 * Builds RAR 4 and RAR 5 archives byte by byte, sound and damaged, and checks what the header
 * parser and the extraction make of them. The helpers nest: numbers are encoded into fields,
 * fields are wrapped into blocks with sizes and a CRC, and archiveOf joins blocks with entries
 * from the tests' writer. Parser tests feed the bytes in pieces or whole, then compare the listed
 * headers with headerOf or search the error text. The extraction tests write the archive to the
 * package file and look at the install folder or the error afterwards.
 */
#include "support/files.hpp"
#include "support/install_folder.hpp"
#include "support/rar_writer.hpp"

#include "finish/extract_archive.hpp"
#include "finish/rar_checksums.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::RarEntry;
using test::RarEntryKind;
using test::RarFormat;

// zlib's CRC32 from a zero start. It serves twice: as the reference for crc32Update, and to fill
// in the CRC fields of the blocks built here. The length is narrowed to uInt, so the input must
// fit in that type.
std::uint32_t zlibCrc(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Writes the lowest byte first and silently drops whatever does not fit: le(0x0200, 2) gives 00
// 02, le(0x0200, 1) just 00. More than eight bytes would shift a 64-bit value by its whole width,
// which is undefined.
std::string le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    return out;
}

// Seven bits per byte, lowest group first, with the high bit set while more groups follow. 300
// (0x12C) gives 0xAC 0x02. The loop tests at its end, so that zero still yields one byte, 00, and
// not an empty field.
std::string vint(std::uint64_t value) {
    std::string out;
    do {
        out.push_back(static_cast<char>((value & 0x7F) | (value > 0x7F ? 0x80 : 0)));
        value >>= 7;
    } while (value != 0);
    return out;
}

// A RAR 5 block from its header size on (which may be bogus), with its CRC32 in front.
std::string rar5Raw(const std::string& sizeAndBody) {
    // The CRC covers the size field as well as the body, and is taken over whatever is passed in.
    // A block with a bogus size therefore still has a matching CRC over its bytes.
    return le(zlibCrc(sizeAndBody), 4) + sizeAndBody;
}

// A RAR 5 block: type, header flags, extra area and data sizes when there are any, the
// type's fields, the extra area; the data after the header.
std::string rar5Block(std::uint64_t type, const std::string& fields, const std::string& extra = {},
                      const std::string& data = {}, std::uint64_t flags = 0) {
    // These two bits tell a reader which size fields follow, so they are derived from the
    // arguments and can't disagree with the fields written below. Callers pass only other bits,
    // such as 0x0004 or 0x0010.
    flags |= (extra.empty() ? 0 : 0x0001) | (data.empty() ? 0 : 0x0002);
    std::string body = vint(type) + vint(flags);
    if (!extra.empty())
        body += vint(extra.size());
    if (!data.empty())
        body += vint(data.size());
    body += fields + extra;
    // The header size counts from the type on, without itself or the CRC; the data lies outside
    // both. For rar5Block(5, vint(0)) the body is 05 00 00, so the header is four CRC bytes, then
    // 03 05 00 00.
    return rar5Raw(vint(body.size()) + body) + data;
}

// RAR 5 file or service header fields: no flags, no attributes, stored, Windows.
std::string rar5FileFields(const std::string& name, std::uint64_t size) {
    // With the first field, the file flags, at zero, no time or CRC32 field may follow, so such an
    // entry carries no checksum. The size is only declared here: the caller has to hand rar5Block
    // as many data bytes, unless a mismatch is wanted.
    return vint(0) + vint(size) + vint(0) + vint(0) + vint(0) + vint(name.size()) + name;
}

// A RAR 4 block: the low 16 bits of the CRC32 of the header after it, type, flags,
// HEAD_SIZE (7 + the fields unless given), the fields; the data after the header.
std::string rar4Block(std::uint8_t type, std::uint16_t flags, const std::string& fields,
                      const std::string& data = {}, std::optional<std::uint16_t> headSize = {}) {
    // The 7 bytes are the CRC (2), type (1), flags (2) and HEAD_SIZE itself (2). A given headSize
    // goes in before the CRC is computed, so a false size does not also cause a CRC mismatch over
    // the bytes written.
    const std::string body =
        le(type, 1) + le(flags, 2) + le(headSize.value_or(7 + fields.size()), 2) + fields;
    return le(zlibCrc(body) & 0xFFFF, 2) + body + data;
}

// A RAR 4 file (or service) header holding the name as stored, and its data: sizes, host
// Windows, CRC32, time, version, stored, NAME_SIZE (unless given), attributes, name.
std::string rar4File(const std::string& storedName, std::uint16_t flags, const std::string& data,
                     std::uint8_t type = 0x74, std::optional<std::uint16_t> nameSize = {}) {
    // Packed and unpacked size are equal because the data is stored. The fields before the name
    // take 25 bytes, so the header is 32 bytes plus the name: for "name" 36, and with the data
    // "xyz" 39 in all. Cut to 37 bytes, such a block keeps its header and one byte of data.
    const std::string fields =
        le(data.size(), 4) + le(data.size(), 4) + "\x02" + le(zlibCrc(data), 4) + le(0, 4) +
        "\x14\x30" + le(nameSize.value_or(storedName.size()), 2) + le(0x20, 4) + storedName;
    // 0x8000 says that the first field is the size of data following the header. It is set even
    // when the data is empty, with a size of zero.
    return rar4Block(type, flags | 0x8000, fields, data);
}

// Both forms leave the bit 0x0001 clear; set, it would announce another volume, which the damage
// cases expect to be refused.
std::string endBlock(RarFormat format) {
    return format == RarFormat::rar5 ? rar5Block(5, vint(0)) : rar4Block(0x7B, 0x4000, "");
}

// An archive of entries from the tests' writer and blocks given as bytes, in order.
using Part = std::variant<RarEntry, std::string>;
// The writer and the raw blocks share one stream, so the order of parts is the order of bytes only
// as long as the writer has put out each entry before add returns. Without the end block, callers
// can append blocks of their own, and with no parts they get just the signature and main header.
std::string archiveOf(RarFormat format, const std::vector<Part>& parts, bool withEnd = true) {
    std::ostringstream out;
    test::RarWriter writer(out, format);
    for (const Part& part : parts) {
        if (const auto* entry = std::get_if<RarEntry>(&part))
            writer.add(*entry);
        else
            out << std::get<std::string>(part);
    }
    if (withEnd)
        writer.finish();
    return std::move(out).str();
}

// What an entry's header says in the given format. RAR 4 always has a CRC32 field and
// keeps a link's target as its data; RAR 5 keeps the target in the header.
RarFileHeader headerOf(RarFormat format, const RarEntry& entry) {
    // Decided by kind, not by whether data is empty: an empty file still counts as having data,
    // and so gets a CRC32 of 0 in both formats. For a symlink to "maps/a.bin", RAR 4 gives a size
    // of 10 and a CRC32, RAR 5 a size of 0 and a redirect.
    const bool hasData = entry.kind == RarEntryKind::file ||
                         (format == RarFormat::rar4 && entry.kind == RarEntryKind::symlink);
    RarFileHeader header;
    header.name = entry.path;
    header.isDirectory = entry.kind == RarEntryKind::directory;
    header.isEncrypted = entry.encrypted;
    // A RAR 4 directory has the field too, holding the CRC32 of no bytes, which is 0. In RAR 5 it
    // stays unset for directories and links.
    if (hasData || format == RarFormat::rar4)
        header.dataCrc32 = zlibCrc(hasData ? entry.data : "");
    header.unpackedSize = hasData ? entry.data.size() : 0;
    // RAR 5 keeps a link's target in a record of its own, not as data.
    if (format == RarFormat::rar5 && entry.kind == RarEntryKind::symlink) {
        header.redirect = RarFileHeader::Redirect::symlink;
        header.redirectTarget = entry.data;
    }
    if (format == RarFormat::rar5 && entry.kind == RarEntryKind::hardlink) {
        header.redirect = RarFileHeader::Redirect::hardLink;
        header.redirectTarget = entry.data;
    }
    return header;
}

// The parser's answers with the bytes fed in pieces of the given size.
ErrorOr<std::vector<RarFileHeader>> readInPieces(std::string_view bytes, std::size_t piece) {
    // All bytes are fed and finish is called before the first next, so this checks how headers are
    // put together across pieces, not reading while feeding. A piece of 0 would never end the
    // loop; the last piece may be shorter, as substr clamps it.
    RarHeaderParser parser;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        parser.feed(bytes.substr(at, piece));
    parser.finish();
    std::vector<RarFileHeader> entries;
    // An empty optional ends the list. TRY returns an error at once, and the entries read before
    // it are dropped; a test that needs those must drive the parser itself.
    while (std::optional<RarFileHeader> entry = TRY(parser.next()))
        entries.push_back(std::move(*entry));
    return entries;
}

// Can be called on a success too, where it gives a text that matches no expected error, so a
// search in it fails as a plain test failure.
std::string errorOf(const ErrorOr<std::vector<RarFileHeader>>& result) {
    return result ? "(no error)" : result.error().message;
}

TEST(Crc32Test, MatchesTheStandardValueAndZlibInAnyPieces) {
    // 0xCBF43926 is the published check value of this CRC for these nine digits, so the result
    // does not rest on zlib alone.
    EXPECT_EQ(crc32Update(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32Update(0, "", 0), 0u);

    std::string bytes(1000, '\0');
    // The product is taken first, then shifted, and its low byte kept, which gives varied bytes:
    // with a constant fill, bytes taken in the wrong order would go unnoticed.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7919 >> 3);
    // Every alignment of the start, and splits around the eight-byte steps.
    for (std::size_t start = 0; start < 8; ++start) {
        const std::string_view data = std::string_view(bytes).substr(start);
        // The shortest data is 1000 - 7 = 993 bytes, so even the split at 992 leaves one byte for
        // the second call. Split 0 makes the first call an empty one, which must leave the
        // checksum at its start value.
        for (std::size_t split : {0u, 1u, 7u, 8u, 9u, 63u, 500u, 992u}) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", split " << split);
            const std::uint32_t first = crc32Update(0, data.data(), split);
            // The first result goes in as the start value of the second call; the pair must equal
            // one pass over the whole.
            EXPECT_EQ(crc32Update(first, data.data() + split, data.size() - split), zlibCrc(data));
        }
    }
}

class RarHeadersTest : public testing::TestWithParam<RarFormat> {
  protected:
    RarFormat format() const { return GetParam(); }
};

TEST_P(RarHeadersTest, ListsEveryFileEntryInArchiveOrderWhateverThePieces) {
    const std::vector<RarEntry> entries = {
        {"data", "", RarEntryKind::directory},
        {"data/maps/a.bin", std::string(3000, 'm')},
        {"地图/说明.txt", "名字"}, // the Unicode name flag in RAR 4
        {"emoji 😀.txt", "beyond the 16-bit plane"},
        // A header that arrives in many pieces.
        {std::string(60, 'd') + "/" + std::string(600, 'n') + ".txt", "long name"},
        {"empty.txt", ""},
        {.path = "secret.txt", .data = "sealed", .encrypted = true},
        {"data/link", "maps/a.bin", RarEntryKind::symlink},
    };
    std::vector<RarFileHeader> expected;
    for (const RarEntry& entry : entries)
        expected.push_back(headerOf(format(), entry));
    const std::string archive = test::writeRar(format(), entries);

    // Pieces of one byte put a boundary inside every field. Seven bytes is the length of the RAR 4
    // signature, so there the first piece ends exactly with it; the last size hands everything
    // over at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, archive.size()}) {
        SCOPED_TRACE(piece);
        const auto listed = readInPieces(archive, piece);
        ASSERT_TRUE(listed) << errorOf(listed);
        EXPECT_EQ(*listed, expected);
    }
}

TEST_P(RarHeadersTest, SkipsBlocksThatCarryNoEntries) {
    const std::string comment = "a comment, skipped by libarchive too";
    std::vector<std::string> blocks;
    if (format() == RarFormat::rar5) {
        blocks = {
            rar5Block(3, rar5FileFields("CMT", comment.size()), {}, comment), // service
            // Unknown type, flagged to be skipped, with an extra area and data.
            rar5Block(0x30, "future fields", vint(2) + "\x07\x01", "future data", 0x0004),
        };
    } else {
        // With 0x8000 set, the fields begin with a four-byte data size, here 11 for "future data"
        // and 3 for "rec". The parser has to step over exactly that many bytes, even for a type it
        // does not know, to land on the next block.
        blocks = {
            rar4File("CMT", 0, comment, 0x7A),                            // service block
            rar4Block(0x7E, 0x8000, le(11, 4) + "future", "future data"), // unknown, long
            rar4Block(0x70, 0, "short unknown"),                          // unknown, no data
            rar4Block(0x78, 0x8000, le(3, 4) + "recovery", "rec"),        // old recovery block
        };
    }
    // The blocks stand between two entries: a wrong skip would lose or garble b.txt, and a block
    // taken for an entry would show up as an extra one.
    std::vector<Part> parts = {RarEntry{"a.txt", "aaa"}};
    parts.insert(parts.end(), blocks.begin(), blocks.end());
    parts.push_back(RarEntry{"b.txt", "bbb"});

    const auto listed = readRarFileHeaders(archiveOf(format(), parts));

    ASSERT_TRUE(listed) << errorOf(listed);
    EXPECT_EQ(*listed, (std::vector<RarFileHeader>{headerOf(format(), {"a.txt", "aaa"}),
                                                   headerOf(format(), {"b.txt", "bbb"})}));
}

TEST_P(RarHeadersTest, CutShortArchiveIsAnErrorAtEveryLength) {
    const std::vector<RarEntry> entries = {{"a.txt", "aaa"},
                                           {"dir", "", RarEntryKind::directory},
                                           {"big.bin", std::string(3000, 'b')}};
    std::vector<RarFileHeader> all;
    for (const RarEntry& entry : entries)
        all.push_back(headerOf(format(), entry));
    const std::string archive = test::writeRar(format(), entries);
    // Where the data of big.bin begins. No other part of the archive has such a run of the letter,
    // so find can't hit anything earlier.
    const std::size_t bigData = archive.find(std::string(3000, 'b'));

    // Stops one short of the full size, as the whole archive is valid.
    for (std::size_t length = 0; length < archive.size(); ++length) {
        SCOPED_TRACE(length);
        const auto listed = readRarFileHeaders(std::string_view(archive).substr(0, length));
        if (listed) {
            // Only RAR 4 may end without an end block, and then only between blocks.
            EXPECT_EQ(format(), RarFormat::rar4);
            // Has to be an ASSERT: the comparison below reads as many elements of all as were
            // listed, and would run past its end if there were more.
            ASSERT_LE(listed->size(), all.size());
            EXPECT_TRUE(std::equal(listed->begin(), listed->end(), all.begin()));
        } else if (length > bigData && length < bigData + 3000) {
            // The wording is checked only where the cut leaves between 1 and 2999 bytes of the
            // data. A cut inside a header or signature must be an error too, but may say so in
            // other words.
            EXPECT_NE(errorOf(listed).find("ends inside the data of \"big.bin\""),
                      std::string::npos)
                << errorOf(listed);
        }
    }
}

TEST_P(RarHeadersTest, ErrorStaysAfterTheEntriesBeforeIt) {
    const std::string archive =
        test::writeRar(format(), {{"a.txt", "aaa"},
                                  {.path = "b.txt", .data = "bbb", .damagedHeader = true},
                                  {"c.txt", "ccc"}});
    RarHeaderParser parser;
    parser.feed(archive);
    parser.finish();

    const auto first = parser.next();
    ASSERT_TRUE(first && *first) << (first ? "(end)" : first.error().message);
    EXPECT_EQ((*first)->name, "a.txt");
    // The damaged header still reads, so the words name its entry, and where it lies (as
    // in the same archive undamaged).
    const auto sound =
        readRarFileHeaders(test::writeRar(format(), {{"a.txt", "aaa"}, {"b.txt", "bbb"}}));
    ASSERT_TRUE(sound && sound->size() == 2u);
    // The offset comes from an undamaged archive that has the same a.txt in front, so the header
    // of b.txt begins at the same byte in both.
    const std::string where = "the header of \"b.txt\", whose CRC does not match, at byte " +
                              std::to_string((*sound)[1].headerOffset);
    // Asked twice, because the error must persist: a second call must neither go on to c.txt nor
    // report the end of the archive.
    for (int call = 0; call < 2; ++call) {
        const auto next = parser.next();
        ASSERT_FALSE(next);
        EXPECT_NE(next.error().message.find("damaged archive: " + where), std::string::npos)
            << next.error().message;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RarHeadersTest, testing::Values(RarFormat::rar4, RarFormat::rar5),
                         [](const auto& info) { return test::formatName(info.param); });

// One stored name and what the parser should list for it. The stored bytes are a std::string built
// with an explicit length where they hold zeros, since a plain literal would end at the first one.
struct NameCase {
    const char* what;
    std::string stored;
    std::uint16_t flags;
    std::string name; // as listed, or empty for an error
};

TEST(RarHeadersRar4Test, DecodesNamesAsStored) {
    // In the correction case 0xC0 holds four two-bit flags, highest first, so 11 comes first. The
    // low seven bits of 0x80 plus 2 give two units, and each adds 0x10 to its OEM byte: 0x61
    // becomes 0x71, and with the high byte 0x04, U+0471. Length byte 5 asks for seven units where
    // the OEM name has two. Flags 0x80 begin with 10, a unit of two bytes, of which only 0x41 is
    // there.
    const NameCase cases[] = {
        {"plain, DOS separators", "data\\maps\\a.bin", 0, "data/maps/a.bin"},
        {"Unicode flag but no second name: UTF-8", "地图\\a.txt", 0x0200, "地图/a.txt"},
        // OEM name, zero, high byte 0x04, flags 11 (a run from the OEM name), length byte
        // 0x80 (two units, with a correction), correction 0x10: U+0471 U+0472.
        {"run with correction", std::string("ab\0\x04\xC0\x80\x10", 7), 0x0200, "ѱѲ"},
        // A run without correction copies the OEM bytes; then one unit 0x5C = '\'.
        {"run then a separator", std::string("ab\0\x00\xC0\x00\x5C", 7), 0x0200, "ab/"},
        {"run past the OEM name", std::string("ab\0\x00\xC0\x05", 6), 0x0200, ""},
        {"high byte missing", std::string("ab\0", 3), 0x0200, ""},
        {"unit cut short", std::string("ab\0\x00\x80\x41", 6), 0x0200, ""},
    };
    for (const NameCase& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string archive =
            archiveOf(RarFormat::rar4, {rar4File(test.stored, test.flags, "x")});

        const auto listed = readRarFileHeaders(archive);

        // A name that can't be decoded fails the listing as a whole; the entry is not passed over
        // or listed under its OEM name.
        if (test.name.empty()) {
            ASSERT_FALSE(listed);
            EXPECT_NE(errorOf(listed).find("malformed Unicode name"), std::string::npos)
                << errorOf(listed);
        } else {
            ASSERT_TRUE(listed) << errorOf(listed);
            ASSERT_EQ(listed->size(), 1u);
            EXPECT_EQ(listed->front().name, test.name);
        }
    }
}

struct DamageCase {
    const char* what;
    std::string archive;
    const char* error; // part of the message
};

TEST(RarHeadersDamageTest, StructuralProblemsAreErrors) {
    const std::string rar5 = archiveOf(RarFormat::rar5, {}, false); // signature, main header
    const std::string rar4 = archiveOf(RarFormat::rar4, {}, false);
    // The bare signatures, 8 and 7 bytes long, let a case put a block of its own where the main
    // header belongs.
    const std::string rar5Signature = rar5.substr(0, 8);
    const std::string rar4Signature = rar4.substr(0, 7);
    // File headers whose data area is longer than what follows.
    const std::string fileBody = vint(2) + vint(0x0002) + vint(5) + rar5FileFields("f", 5);
    // Put together by hand, because rar5Block takes the data size from the data it is given. ~0ull
    // is the largest 64-bit value, ten bytes as a vint; added to an offset it would wrap round,
    // yet it must be reported as data cut short.
    const std::string hugeBody = vint(2) + vint(0x0002) + vint(~0ull) + rar5FileFields("f", 5);
    // False sizes go in before the CRC is computed, so they are judged as sizes; the two CRC cases
    // overwrite the first CRC byte afterwards. A RAR 4 file header needs 25 bytes of fields, and
    // 33 with 0x0100, which adds the high halves of both sizes: hence 13 and 27 are too few. In
    // the large data case the high half is 1 and the low one 0, so 4 GiB are announced; reading
    // only the low half would find no data missing.
    const DamageCase cases[] = {
        {"no RAR at all", "PK\x03\x04 a zip", "not a RAR archive"},
        {"RAR 1.4", "RE~^ old", "not a RAR archive"},
        {"unknown RAR version", "Rar!\x1A\x07\x02\x00", "unsupported RAR format version"},
        {"empty", "", "not a RAR archive"},
        {"RAR 5: no main header", rar5Signature + rar5Block(5, vint(0)), "no valid main header"},
        {"RAR 5: header size over three bytes", rar5 + rar5Raw("\x82\x80\x80\x00\x02\x00"),
         "longer than three bytes"},
        {"RAR 5: header size too small", rar5 + rar5Raw(vint(1) + vint(2)), "too small"},
        {"RAR 5: header size past the end", rar5 + rar5Raw(vint(5000) + vint(2) + vint(0)),
         "ends inside a block header"},
        {"RAR 5: extra area larger than the header",
         rar5 + rar5Raw(vint(6) + vint(2) + vint(0x0001) + vint(90) + "abc"),
         "sizes that do not fit"},
        {"RAR 5: name longer than the header",
         rar5 + rar5Block(2, vint(0) + vint(0) + vint(0) + vint(0) + vint(0) + vint(90) + "ab"),
         "fields do not fit"},
        {"RAR 5: bytes after the name",
         rar5 + rar5Block(2, rar5FileFields("f", 0) + "junk") + endBlock(RarFormat::rar5),
         "fields do not fit"},
        {"RAR 5: vint longer than ten bytes",
         rar5 + rar5Block(2, vint(0) + std::string(10, '\xFF') + "\x01"), "fields do not fit"},
        {"RAR 5: extra record longer than the area",
         rar5 + rar5Block(2, rar5FileFields("f", 0), vint(9) + "\x01"),
         "extra area does not add up"},
        {"RAR 5: header CRC",
         rar5 + rar5Raw(vint(3) + vint(2) + vint(0) + vint(0)).replace(0, 1, "X"),
         "CRC does not match"},
        {"RAR 5: data past the end", rar5 + rar5Raw(vint(fileBody.size()) + fileBody) + "12",
         "ends inside the data of \"f\""},
        {"RAR 5: huge data size",
         rar5 + rar5Raw(vint(hugeBody.size()) + hugeBody) + std::string(100, 'd'),
         "ends inside the data of \"f\""},
        {"RAR 5: multi-volume", rar5Signature + rar5Block(1, vint(0x0001)), "multi-volume"},
        {"RAR 5: split entry", rar5 + rar5Block(2, rar5FileFields("f", 1), {}, "x", 0x0010),
         "multi-volume"},
        {"RAR 5: not the last volume", rar5 + rar5Block(5, vint(0x0001)), "multi-volume"},
        {"RAR 5: encrypted headers", rar5Signature + rar5Block(4, vint(0) + vint(0)),
         "headers are encrypted"},
        {"RAR 5: a second main header", rar5 + rar5Block(1, vint(0)), "second main header"},
        {"RAR 5: no end block", rar5, "end-of-archive header"},
        {"RAR 4: no main header", rar4Signature + endBlock(RarFormat::rar4),
         "no valid main header"},
        {"RAR 4: header size below 7", rar4 + rar4Block(0x74, 0, "", {}, 5),
         "smaller than its own header"},
        {"RAR 4: header size past the end", rar4 + rar4Block(0x7E, 0, "abc", {}, 60000),
         "ends inside a block header"},
        {"RAR 4: file header too small", rar4 + rar4Block(0x74, 0x8000, std::string(13, '\0')),
         "too small for its fields"},
        {"RAR 4: large file header too small",
         rar4 + rar4Block(0x74, 0x8100, std::string(27, '\0')), "too small for its fields"},
        {"RAR 4: long block too small", rar4 + rar4Block(0x7E, 0x8000, "ab"),
         "too small for its data size"},
        {"RAR 4: name longer than the header", rar4 + rar4File("name", 0, "x", 0x74, 200),
         "name does not fit"},
        {"RAR 4: main header CRC",
         rar4Signature + rar4Block(0x73, 0, std::string(6, '\0')).replace(0, 1, "X"),
         "CRC does not match"},
        {"RAR 4: data past the end", rar4 + rar4File("name", 0, "xyz").substr(0, 37),
         "ends inside the data of \"name\""},
        {"RAR 4: large data past the end",
         rar4 + rar4Block(0x74, 0x8100,
                          le(0, 4) + le(0, 4) + "\x02" + le(0, 4) + le(0, 4) + "\x14\x30" +
                              le(1, 2) + le(0x20, 4) + le(1, 4) + le(0, 4) + "n"),
         "ends inside the data of \"n\""},
        {"RAR 4: multi-volume", rar4Signature + rar4Block(0x73, 0x0001, std::string(6, '\0')),
         "multi-volume"},
        {"RAR 4: encrypted headers", rar4Signature + rar4Block(0x73, 0x0080, std::string(6, '\0')),
         "headers are encrypted"},
        {"RAR 4: split entry", rar4 + rar4File("name", 0x0002, "x"), "multi-volume"},
        {"RAR 4: not the last volume", rar4 + rar4Block(0x7B, 0x0001, ""), "multi-volume"},
        {"RAR 4: a second main header", rar4 + rar4Block(0x73, 0, std::string(6, '\0')),
         "second main header"},
    };
    for (const DamageCase& test : cases) {
        SCOPED_TRACE(test.what);
        const auto listed = readRarFileHeaders(test.archive);
        ASSERT_FALSE(listed) << listed->size() << " entries";
        EXPECT_NE(errorOf(listed).find(test.error), std::string::npos) << errorOf(listed);
    }
}

// The extraction walks the package's headers alongside libarchive, entry by entry.
class ExtractWithHeadersTest : public testing::Test, protected test::InstallFolder {};

// Adds the format parameter to the plain fixture, so that tests which concern one format can use
// the base with TEST_F and run once.
class ChecksumExtractTest : public ExtractWithHeadersTest,
                            public testing::WithParamInterface<RarFormat> {};

// libarchive skips comment blocks; the header parser must too, or it would check every
// entry after one against the header of the entry before it.
TEST_P(ChecksumExtractTest, ChecksTheRightEntryPastCommentBlocks) {
    const std::string comment = "packed for the Korvane launcher";
    const std::string commentBlock =
        GetParam() == RarFormat::rar5
            ? rar5Block(3, rar5FileFields("CMT", comment.size()), {}, comment)
            : rar4File("CMT", 0, comment, 0x7A);
    // The whole archive shows that no entry is checked against a neighbour's header; the damaged
    // one, that a mismatch is still found and put down to b.txt.
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "whole");
        RarEntry second{"b.txt", "bbb"};
        second.damagedCrc = damaged;
        {
            // The stream is a temporary, closed and flushed at the end of this statement, before
            // the extraction opens the package. The second pass truncates and replaces the archive
            // of the first.
            std::ofstream(package(), std::ios::binary)
                << archiveOf(GetParam(), {RarEntry{"a.txt", "aaa"}, commentBlock, second,
                                          commentBlock, RarEntry{"c.txt", "ccc"}});
        }

        const ErrorOr<void> result = extractArchive(package(), install().string());

        if (!damaged) {
            EXPECT_TRUE(result) << result.error().message;
            // c.txt lies behind the second comment block, so its presence shows that both were
            // passed. The install folder is shared by the two passes, so the same check would
            // prove nothing in the damaged one.
            EXPECT_TRUE(fs::exists(install() / "c.txt"));
        } else {
            ASSERT_FALSE(result);
            const std::string& message = result.error().message;
            EXPECT_NE(message.find("\"b.txt\""), std::string::npos) << message;
            EXPECT_NE(message.find("CRC mismatch"), std::string::npos) << message;
        }
    }
}

// RAR's own extractor writes the newest version of a file alone, as unar does.
TEST_F(ExtractWithHeadersTest, LeavesOutOlderVersionsOfAFile) {
    // The file, then an older version of it (a version record: flags 0, version 3).
    auto header = [](const std::string& data) {
        // File flag 0x0004 announces the CRC32 field, which stands between the attributes (0x20)
        // and the compression and host fields. The 5 is the length of "f.txt".
        return vint(0x0004) + vint(data.size()) + vint(0x20) + le(zlibCrc(data), 4) + vint(0) +
               vint(0) + vint(5) + "f.txt";
    };
    // Record type 4, flags 0, version 3. With its own size in front, the extra area becomes 03 04
    // 00 03.
    const std::string version = vint(4) + vint(0) + vint(3);
    {
        // The older version comes second under the same name, so an extraction that simply wrote
        // entries in order would leave "third version" in f.txt.
        std::ofstream(package(), std::ios::binary) << archiveOf(
            RarFormat::rar5, {rar5Block(2, header("newest"), {}, "newest"),
                              rar5Block(2, header("third version"), vint(version.size()) + version,
                                        "third version")});
    }

    const ErrorOr<void> result = extractArchive(package(), install().string());

    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(test::readFile(install() / "f.txt"), "newest");
    // The older version must not turn up beside the file under a name with its version number
    // either.
    EXPECT_FALSE(fs::exists(install() / "f.txt;3"));
}

INSTANTIATE_TEST_SUITE_P(Formats, ChecksumExtractTest,
                         testing::Values(RarFormat::rar4, RarFormat::rar5),
                         [](const auto& info) { return test::formatName(info.param); });

} // namespace
} // namespace korvane
