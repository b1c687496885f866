/*
 * Checks the Authenticode signature check against real signed programs, copies of them with bytes
 * changed or cut off, and programs with timestamps. Most tests get a SignedGame, make its root
 * trusted through TrustTestRoot, and pass a path to verifyCodeSignature. `locate` finds the
 * offsets in the PE image that the edits need, and expectOutcome compares the answer. The sweeps
 * flip one byte at a time and use OpenSSL's parser to work out which bytes must not change
 * unnoticed. Trust is set through environment variables, so the object that sets it has to live as
 * long as the checks.
 */
#include "platform/signature.hpp"

#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/signed_pe.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"
#include "support/wine_prefix.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::SignedGame;
using test::TempDir;
using test::TrustTestRoot;

void writeBytes(const fs::path& path, const std::string& bytes) {
    // A new file each time: ext4 flushes a file rewritten through truncation to the disk
    // when it is closed, which made the byte sweeps wait on the disk.
    fs::remove(path);
    // The stream is flushed and closed on return, so a check that follows sees all the bytes.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Reads a little-endian number from its highest byte down: 78 56 34 12 gives 0x12345678. The cast
// to unsigned char keeps a byte such as 0xf0 from being sign-extended over the others, and at()
// throws when the field passes the end.
std::uint32_t get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// The reverse of get32, lowest byte first. It overwrites four bytes in place and does not change
// the length of the image.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Also little-endian: 0x1234 is stored as 34 12.
void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<char>(value & 0xff);
    bytes.at(at + 1) = static_cast<char>(value >> 8);
}

// Where things are in a signed test program, found the way the PE format lays them out.
struct Places {
    std::size_t pe = 0;       // "PE\0\0"
    std::size_t optional = 0; // the optional header
    // Four bytes that the image digest leaves out, so a change here must not break the signature.
    std::size_t checkSum = 0;
    std::size_t directoryCount = 0; // NumberOfRvaAndSizes
    std::size_t certEntry = 0;      // data directory entry 4
    std::size_t firstSection = 0;   // the section table
    // A position in the file and not an address in memory, unlike the other data directories.
    std::uint32_t certOffset = 0;
    std::uint32_t certSize = 0;
    std::uint32_t codeOffset = 0; // the first section's raw data (.text)
    std::uint32_t codeSize = 0;
    // Position in the whole image, just past the last DER byte, so padding after it is not
    // counted. Stays 0 when there is no certificate table or the length has another form.
    std::size_t signatureDerEnd = 0; // end of the PKCS#7 DER inside the first entry
};

// Meant for an undamaged program: it checks nothing beyond the bounds that at() enforces. The
// tests call it on the original and use the result to edit copies.
Places locate(const std::string& image) {
    Places at;
    // The DOS header keeps the offset of the PE header at 0x3c.
    at.pe = get32(image, 0x3c);
    // Past the 4-byte PE signature and the 20-byte COFF header.
    at.optional = at.pe + 24;
    // The optional header starts with 0x010b for PE32 and 0x020b for PE32+; stored little-endian,
    // the second byte tells them apart.
    const bool plus = static_cast<unsigned char>(image.at(at.optional + 1)) == 0x02;
    at.checkSum = at.optional + 64;
    // PE32+ has wider address and size fields ahead of the count, which moves it from 92 to 108.
    at.directoryCount = at.optional + (plus ? 108 : 92);
    // Skips the 4-byte count and directory entries 0 to 3 of 8 bytes each, 36 bytes in all. In a
    // PE32+ file the entry is thus at optional + 144, in a PE32 file at optional + 128.
    at.certEntry = at.directoryCount + 4 + 4 * 8;
    // The COFF header states how long the optional header is, and the section table begins right
    // after it.
    const std::uint16_t optionalSize = static_cast<unsigned char>(image.at(at.pe + 20)) |
                                       (static_cast<unsigned char>(image.at(at.pe + 21)) << 8);
    at.firstSection = at.optional + optionalSize;
    at.certOffset = get32(image, at.certEntry);
    at.certSize = get32(image, at.certEntry + 4);
    // Within a section header the raw size is at 16 and the raw file offset at 20.
    at.codeSize = get32(image, at.firstSection + 16);
    at.codeOffset = get32(image, at.firstSection + 20);
    // The PKCS#7 body starts with SEQUENCE and a two-byte long-form length.
    const std::size_t der = at.certOffset + 8;
    // The first entry has an 8-byte header of length, revision and type, which `der` skips. The
    // body then opens with 30 82 and a big-endian length that does not count these four bytes: 30
    // 82 05 dc means 4 + 1500 = 1504 bytes.
    if (at.certSize != 0 && static_cast<unsigned char>(image.at(der + 1)) == 0x82)
        at.signatureDerEnd = der + 4 +
                             ((static_cast<unsigned char>(image.at(der + 2)) << 8) |
                              static_cast<unsigned char>(image.at(der + 3)));
    return at;
}

// XOR with 0xff inverts all eight bits, so the byte differs from before whatever its value was.
void flipByte(std::string& bytes, std::size_t at) {
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0xff);
}

// Checks an outcome: an empty `expected` means the signature must pass, otherwise the
// error must contain it and start with the path as given.
void expectOutcome(const std::string& path, const std::string& expected, const std::string& label) {
    const ErrorOr<void> result = verifyCodeSignature(path);
    if (expected.empty()) {
        EXPECT_TRUE(result.has_value()) << label << ": " << result.error().message;
        return;
    }
    // Fatal, since error() may be read only on a failure. It leaves just this helper, so a
    // caller's loop goes on to its next case.
    ASSERT_FALSE(result.has_value()) << label << ": passed";
    EXPECT_NE(result.error().message.find(expected), std::string::npos)
        << label << ": " << result.error().message;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(result.error().message.rfind(path + ": ", 0), 0u)
        << label << ": " << result.error().message;
}

// The name OpenSSL looks a certificate up by in a trust directory.
std::string subjectHash(const fs::path& pem) {
    // An unreadable file gives "missing" and an unparsable one "00000000". Neither is reported
    // here; the link made from it would simply not be found, and the test that relies on it would
    // fail.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pem.c_str(), "r"), std::fclose);
    if (!file)
        return "missing";
    std::unique_ptr<X509, void (*)(X509*)> cert(
        PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
    char hex[16];
    // OpenSSL looks for eight lower-case hex digits, padded with zeros, followed by a dot and a
    // number.
    std::snprintf(hex, sizeof hex, "%08lx", cert ? X509_subject_name_hash(cert.get()) : 0ul);
    return hex;
}

TEST(SignatureTest, AcceptsOnlyCodeSignersTheStoreTrusts) {
    KORVANE_SIGNED_GAME(game);
    // Without this the same signedExe is refused, as TrustComesFromTheDefaultStoreOnly shows.
    TrustTestRoot trust(game);
    struct Case {
        const char* label;
        // A pointer to member, so that the table can name a program without repeating `game` in
        // each row; the loop resolves it.
        fs::path SignedGame::*file;
        const char* expected;
    };
    // Each text is searched for inside the message, so some rows stop in mid-sentence where the
    // rest does not matter. The rows with a root or an intermediate in the signature form a pair:
    // a carried intermediate may complete the chain, but a carried root earns no trust.
    const Case cases[] = {
        {"trusted leaf, SHA-256", &SignedGame::signedExe, ""},
        {"trusted leaf, SHA-1", &SignedGame::sha1Exe, ""},
        {"EC key", &SignedGame::ecSignedExe, ""},
        {"intermediate carried in the signature", &SignedGame::viaIntermediateExe, ""},
        {"unsigned", &SignedGame::unsignedExe, "not signed"},
        {"SHA-384 digest", &SignedGame::sha384Exe,
         "the image digest algorithm SHA384 is not supported"},
        {"other root", &SignedGame::otherRootExe,
         "the certificate chain leads to no trusted root (unable to get local issuer "
         "certificate)"},
        {"root carried in the signature", &SignedGame::ownRootExe,
         "the certificate chain leads to no trusted root (self-signed certificate in certificate "
         "chain)"},
        {"serverAuth leaf", &SignedGame::serverLeafExe,
         "signer not allowed to sign code (its certificate lacks the code signing usage)"},
        {"key usage without digitalSignature", &SignedGame::noDigitalSignatureExe,
         "signer not allowed to sign code (its certificate lacks the digital signature"},
        {"intermediate limited to serverAuth", &SignedGame::tlsIntermediateExe,
         "signer not allowed to sign code (its issuer /O=Korvane Tests/CN=TLS Intermediate"},
    };
    for (const Case& c : cases)
        expectOutcome((game.*c.file).string(), c.expected, c.label);
}

TEST(SignatureTest, AcceptsA32BitProgram) {
    KORVANE_SIGNED_GAME(game);
    if (game.pe32SignedExe.empty())
        GTEST_SKIP() << "needs i686-w64-mingw32-gcc (gcc-mingw-w64-i686)";
    TrustTestRoot trust(game);
    const std::string image = test::readFile(game.pe32SignedExe);
    // Makes sure the sample really has the 32-bit layout (0x010b); otherwise the test would pass
    // without covering it.
    ASSERT_EQ(image.at(locate(image).optional + 1), 0x01) << "expected a PE32 optional header";
    expectOutcome(game.pe32SignedExe.string(), "", "PE32");
}

TEST(SignatureTest, TrustComesFromTheDefaultStoreOnly) {
    KORVANE_SIGNED_GAME(game);
    // An empty certificate directory, so nothing in it can vouch for the test root.
    TempDir empty;
    // The system's roots but not the test root: a signature that is fine otherwise fails.
    test::ScopedEnv noFile("SSL_CERT_FILE", std::nullopt);
    test::ScopedEnv noDir("SSL_CERT_DIR", empty.str());
    expectOutcome(game.signedExe.string(),
                  "the certificate chain leads to no trusted root (unable to get local issuer "
                  "certificate)",
                  "system store");
    // A trust directory works as well as a file: the root under its subject hash name,
    // as `openssl rehash` would link it.
    TempDir hashed;
    // Overrides the value set by noDir for the rest of the test. The objects are destroyed in
    // reverse order, so the variable goes back through the empty folder to what it was at the
    // start.
    test::ScopedEnv dir("SSL_CERT_DIR", hashed.str());
    fs::copy_file(game.caFile, hashed.path() / "root.pem");
    // The link target is relative to the link's own folder. The ".0" numbers certificates that
    // share a hash; this is the first.
    fs::create_symlink("root.pem", hashed.path() / (subjectHash(game.caFile) + ".0"));
    expectOutcome(game.signedExe.string(), "", "SSL_CERT_DIR");
}

TEST(SignatureTest, MapsTheWindowsPathIntoThePrefix) {
    KORVANE_SIGNED_GAME(game);
    TrustTestRoot trust(game);
    test::WinePrefix prefix;
    // Makes a folder with a program's name for the last check, and with it the pack_2 folder that
    // the copy below needs.
    fs::create_directories(prefix.onDisk("C:/pack_2/folder.exe"));
    fs::copy_file(game.signedExe, prefix.onDisk("C:/pack_2/korvane.exe"));
    test::ScopedEnv winePrefix("WINEPREFIX", prefix.str());

    // expectOutcome also demands that a refusal starts with the path as given, so the messages
    // must show the Windows path and not the one on disk.
    expectOutcome("C:/pack_2/korvane.exe", "", "Windows path");
    expectOutcome("c:\\pack_2\\korvane.exe", "", "backslashes");
    expectOutcome("C:/pack_2/missing.exe", "cannot open: No such file or directory", "missing");
    expectOutcome("D:/pack_2/korvane.exe", "cannot open: No such file or directory", "no drive");
    expectOutcome("C:/pack_2/folder.exe", "not a regular file", "folder");
}

// A change to the signed program, made on a copy of it.
struct Change {
    const char* label;
    // Receives a fresh copy of the program and the offsets of the unchanged original, so one
    // change cannot affect the next.
    std::function<void(std::string&, const Places&)> apply;
    const char* expected; // empty: the signature still holds
};

// Runs each change on its own copy and compares the answer. The caller must have made the test
// root trusted, or the rows that expect a pass would fail and the others would show the wrong
// error.
void expectChanges(const SignedGame& game, const std::vector<Change>& changes) {
    const std::string original = test::readFile(game.signedExe);
    const Places at = locate(original);
    // Without a certificate table the offsets that the changes use would be meaningless.
    ASSERT_NE(at.certSize, 0u);
    TempDir temp;
    for (const Change& change : changes) {
        std::string changed = original;
        change.apply(changed, at);
        // The same path serves for all changes; writeBytes removes the earlier file first.
        const fs::path copy = temp.path() / "korvane.exe";
        writeBytes(copy, changed);
        expectOutcome(copy.string(), change.expected, change.label);
    }
}

// Separates what the digest covers from what it leaves out. Bytes in the code, the headers and the
// DOS stub are covered; CheckSum, the certificate table and its directory entry are not. For the
// signature value the last DER byte is flipped, because in this program the PKCS#7 data ends with
// it.
TEST(SignatureTest, NoticesChangesAfterSigning) {
    KORVANE_SIGNED_GAME(game);
    TrustTestRoot trust(game);
    const char* mismatch = "the file's digest does not match its signature (changed after signing)";
    expectChanges(
        game,
        {
            {"code byte",
             [](std::string& b, const Places& at) { flipByte(b, at.codeOffset + at.codeSize / 2); },
             mismatch},
            {"COFF time stamp", [](std::string& b, const Places& at) { flipByte(b, at.pe + 8); },
             mismatch},
            {"DOS stub text", [](std::string& b, const Places&) { flipByte(b, 0x50); }, mismatch},
            {"last byte before the table",
             [](std::string& b, const Places& at) { flipByte(b, at.certOffset - 1); }, mismatch},
            {"CheckSum, which the digest leaves out",
             [](std::string& b, const Places& at) { put32(b, at.checkSum, 0x12345678); }, ""},
            {"CheckSum zeroed", [](std::string& b, const Places& at) { put32(b, at.checkSum, 0); },
             ""},
            {"signature value",
             [](std::string& b, const Places& at) { flipByte(b, at.signatureDerEnd - 1); },
             "the signature does not match the signed content"},
            {"data appended after the table",
             [](std::string& b, const Places&) { b += std::string(8, '\0'); },
             "data follows the certificate table"},
            {"data appended and counted into the table",
             [](std::string& b, const Places& at) {
                 // File and table grow by the same eight bytes, so the table still ends exactly at
                 // the end of the file. Neither the table nor its size field goes into the digest,
                 // so the signature holds.
                 b += std::string(8, 'x');
                 put32(b, at.certEntry + 4, at.certSize + 8);
             },
             ""},
        });
}

// Each row spoils one field, and the expected text shows which check has to refuse it. Another
// revision or type in the entry header does not count as damage: the entry is passed over and the
// program reads as not signed.
TEST(SignatureTest, RejectsDamagedStructures) {
    KORVANE_SIGNED_GAME(game);
    TrustTestRoot trust(game);
    // A directory count of 4 covers entries 0 to 3 only, so entry 4, the certificate table, does
    // not exist and the program counts as unsigned. The entry fields are relative to certOffset:
    // length at 0, revision at 4, type at 6, and the PKCS#7 length bytes at 8 + 2 = 10.
    expectChanges(
        game,
        {
            {"table offset past the end",
             [](std::string& b, const Places& at) { put32(b, at.certEntry, 0xfffffff0); },
             "damaged certificate table"},
            {"table size past the end",
             [](std::string& b, const Places& at) { put32(b, at.certEntry + 4, 0xffffffff); },
             "damaged certificate table"},
            {"table inside the headers",
             [](std::string& b, const Places& at) {
                 // 0x40 plus the new size is exactly the file size, so the end of the table is
                 // right and only its start is wrong.
                 put32(b, at.certEntry, 0x40);
                 put32(b, at.certEntry + 4, static_cast<std::uint32_t>(b.size() - 0x40));
             },
             "damaged certificate table"},
            {"table over the last section",
             [](std::string& b, const Places& at) {
                 // Start moves back by 8 and size grows by 8, which leaves the end where it was.
                 // The fault is then only the overlap with the section data.
                 put32(b, at.certEntry, at.certOffset - 8);
                 put32(b, at.certEntry + 4, at.certSize + 8);
             },
             "lies outside the signed part of the file"},
            {"table shorter than an entry header",
             [](std::string& b, const Places& at) { put32(b, at.certEntry + 4, 4); },
             "damaged certificate table"},
            {"table size 0 with an offset",
             [](std::string& b, const Places& at) { put32(b, at.certEntry + 4, 0); },
             "damaged certificate table"},
            {"table ends before the file",
             [](std::string& b, const Places& at) { put32(b, at.certEntry + 4, at.certSize - 8); },
             "data follows the certificate table"},
            {"entry length 0", [](std::string& b, const Places& at) { put32(b, at.certOffset, 0); },
             "damaged certificate table"},
            {"entry longer than the table",
             [](std::string& b, const Places& at) { put32(b, at.certOffset, at.certSize + 1); },
             "damaged certificate table"},
            {"entry revision 1.0",
             [](std::string& b, const Places& at) { put16(b, at.certOffset + 4, 0x0100); },
             "not signed"},
            {"entry of X.509 type",
             [](std::string& b, const Places& at) { put16(b, at.certOffset + 6, 0x0001); },
             "not signed"},
            {"PKCS#7 body zeroed",
             [](std::string& b, const Places& at) {
                 // Keeps the 8-byte entry header intact, so the entry is accepted and the parser
                 // meets a body of zeros.
                 std::fill(b.begin() + at.certOffset + 8, b.end(), '\0');
             },
             "damaged signature"},
            {"PKCS#7 longer than its entry",
             [](std::string& b, const Places& at) { put16(b, at.certOffset + 10, 0xffff); },
             "damaged signature"},
            {"no room for directory 4",
             [](std::string& b, const Places& at) { put32(b, at.directoryCount, 4); },
             "not signed"},
            {"no MZ", [](std::string& b, const Places&) { b[0] = 'X'; }, "no MZ header"},
            {"PE header past the end",
             [](std::string& b, const Places&) { put32(b, 0x3c, 0xfffffff0); },
             "the PE header is cut off"},
            {"no PE signature", [](std::string& b, const Places& at) { b[at.pe] = 'X'; },
             "no PE header"},
            {"unknown optional header kind",
             [](std::string& b, const Places& at) { put16(b, at.optional, 0x1234); },
             "unknown optional header kind"},
            {"optional header size 0",
             [](std::string& b, const Places& at) { put16(b, at.pe + 20, 0); },
             "the optional header is too short"},
            {"65535 sections",
             [](std::string& b, const Places& at) { put16(b, at.pe + 6, 0xffff); },
             "the section table is cut off"},
            {"section reaching into the table",
             [](std::string& b, const Places& at) { put32(b, at.firstSection + 16, 0x7fffffff); },
             "section 1 lies outside the signed part of the file"},
        });
}

// Which error comes back is left open, because it depends on where the cut falls. The chosen
// lengths lie at or just beside a boundary, such as 63 and 64 around the end of the DOS header,
// and one byte short of the full file.
TEST(SignatureTest, RejectsTruncatedFiles) {
    KORVANE_SIGNED_GAME(game);
    TrustTestRoot trust(game);
    const std::string original = test::readFile(game.signedExe);
    const Places at = locate(original);
    TempDir temp;
    const fs::path copy = temp.path() / "korvane.exe";
    // Cuts at every 53rd byte reach into each part at odd places; each must fail cleanly.
    std::vector<std::size_t> lengths{0,
                                     1,
                                     63,
                                     64,
                                     at.pe + 2,
                                     at.certEntry + 4,
                                     at.certOffset,
                                     at.certOffset + 4,
                                     original.size() - 1};
    // Some lengths, 0 among them, may appear twice; that costs one more check and nothing else.
    for (std::size_t length = 0; length < original.size(); length += 53)
        lengths.push_back(length);
    for (std::size_t length : lengths) {
        writeBytes(copy, original.substr(0, length));
        EXPECT_FALSE(verifyCodeSignature(copy.string()).has_value()) << "cut at " << length;
    }
}

TEST(SignatureTest, EveryHeaderByteButTheCheckSumIsSigned) {
    KORVANE_SIGNED_GAME(game);
    TrustTestRoot trust(game);
    const std::string original = test::readFile(game.signedExe);
    const Places at = locate(original);
    TempDir temp;
    const fs::path copy = temp.path() / "korvane.exe";
    // Runs up to the first section's raw data, so it covers the DOS header and stub, the PE
    // headers, the section table and the padding after it.
    for (std::size_t i = 0; i < at.codeOffset; ++i) {
        std::string changed = original;
        flipByte(changed, i);
        writeBytes(copy, changed);
        const bool inCheckSum = i >= at.checkSum && i < at.checkSum + 4;
        // Equality checks both directions: the four CheckSum bytes must pass and the rest must
        // fail. The directory entry of the certificate table is not in the digest either, but a
        // flipped byte there moves or resizes the table, which is refused as well.
        EXPECT_EQ(verifyCodeSignature(copy.string()).has_value(), inCheckSum) << "byte " << i;
    }
}

// The byte ranges of the PKCS#7 data that the answer rests on: the signed content, the
// certificates, the signed message digest and the signature value.
std::vector<std::pair<std::size_t, std::size_t>> signedParts(const std::string& image,
                                                             const Places& at) {
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    const auto add = [&](const unsigned char* data, int length) {
        // Finds a part by searching for its encoded bytes from the certificate table on, since the
        // parsed structures hold no file offsets. A part that is not found is left out, and the
        // caller notices by the count.
        const std::size_t start =
            image.find(std::string(reinterpret_cast<const char*>(data), length), at.certOffset);
        if (start != std::string::npos)
            parts.emplace_back(start, start + length);
    };
    // d2i_PKCS7 moves the pointer it is given, so it gets one of its own. The +8 skips the entry
    // header.
    const auto* der = reinterpret_cast<const unsigned char*>(image.data()) + at.certOffset + 8;
    std::unique_ptr<PKCS7, void (*)(PKCS7*)> pkcs7(
        d2i_PKCS7(nullptr, &der, static_cast<long>(at.signatureDerEnd - at.certOffset - 8)),
        PKCS7_free);
    // An empty list makes the caller's check of the count fail.
    if (!pkcs7)
        return parts;
    // Authenticode content is not one of the standard PKCS#7 content types, so OpenSSL keeps it
    // under `other`.
    const ASN1_STRING* content = pkcs7->d.sign->contents->d.other->value.sequence;
    add(content->data, content->length);
    for (int i = 0; i < sk_X509_num(pkcs7->d.sign->cert); ++i) {
        // A null pointer tells i2d_X509 to allocate the buffer, which must then be released with
        // OPENSSL_free. `add` keeps only offsets, so the buffer can go straight away.
        unsigned char* encoded = nullptr;
        const int length = i2d_X509(sk_X509_value(pkcs7->d.sign->cert, i), &encoded);
        add(encoded, length);
        OPENSSL_free(encoded);
    }
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(pkcs7->d.sign->signer_info, 0);
    // Points into the parsed structure and must not be freed by itself.
    const ASN1_OCTET_STRING* digest = PKCS7_digest_from_attributes(signer->auth_attr);
    add(digest->data, digest->length);
    add(signer->enc_digest->data, signer->enc_digest->length);
    return parts;
}

TEST(SignatureTest, EveryChangeToTheSignedPartsOfTheSignatureIsCaught) {
    KORVANE_SIGNED_GAME(game);
    TrustTestRoot trust(game);
    const std::string original = test::readFile(game.signedExe);
    const Places at = locate(original);
    const auto parts = signedParts(original, at);
    // Fatal, since a part that was not found would leave its bytes unchecked and the sweep would
    // pass without testing them.
    ASSERT_EQ(parts.size(), 4u) << "content, one certificate, message digest, signature value";
    TempDir temp;
    const fs::path copy = temp.path() / "korvane.exe";
    // Any byte of the table may change; the answer must always be clean (a sanitizer
    // build catches stray reads), and a failure whenever a signed part changed. Fields
    // outside those, such as algorithm parameters, do not bear on the answer.
    for (std::size_t i = at.certOffset; i < original.size(); ++i) {
        std::string changed = original;
        flipByte(changed, i);
        writeBytes(copy, changed);
        const bool passed = verifyCodeSignature(copy.string()).has_value();
        // Ranges include their start and exclude their end.
        const bool inSignedPart = std::ranges::any_of(
            parts, [i](const auto& part) { return i >= part.first && i < part.second; });
        // Checks one direction only: outside the signed parts a flipped byte may pass or fail.
        if (inSignedPart) {
            EXPECT_FALSE(passed) << "byte " << i;
        }
    }
}

// A time as the refusals write it, "2025-12-16 12:44:54 UTC".
std::string refusalTime(std::time_t time) {
    return test::utcText(time, "%Y-%m-%d %H:%M:%S UTC");
}

TEST(SignatureTest, ATimestampMadeWhileTheCertificateWasValidOutlivesIt) {
    KORVANE_TIMESTAMPED_GAME(game);
    TrustTestRoot trust(game);
    // Stops at the opening bracket because the stamped time after it differs from program to
    // program.
    const std::string outside =
        "the timestamp lies outside the signing certificate's validity (stamped ";
    const std::string mismatch = "the timestamp does not match the signature";
    struct Case {
        const char* label;
        fs::path SignedGame::*file;
        std::string expected;
    };
    // The rows with a stamp made while valid pass although the certificate has expired since: what
    // counts is the stamped time. The lifetime signing row shows the exception, where a good stamp
    // does not help once the certificate is past its end.
    const Case cases[] = {
        {"valid certificate, stamped now", &SignedGame::stampedExe, ""},
        {"RFC 3161 timestamp made while valid", &SignedGame::stampedExpiredExe, ""},
        {"Authenticode timestamp made while valid", &SignedGame::countersignedExpiredExe, ""},
        {"token carrying an attribute certificate", &SignedGame::stampWithAttributeCertificateExe,
         ""},
        {"no timestamp", &SignedGame::expiredExe,
         "the signing certificate expired on " + refusalTime(game.expiredOn) +
             " and the signature carries no valid timestamp"},
        {"RFC 3161 timestamp after expiry", &SignedGame::stampedAfterExpiryExe, outside},
        {"RFC 3161 timestamp before the validity", &SignedGame::stampedBeforeValidityExe, outside},
        {"Authenticode timestamp after expiry", &SignedGame::countersignedAfterExpiryExe, outside},
        {"RFC 3161 timestamp of another signature", &SignedGame::transplantedStampExe, mismatch},
        {"Authenticode timestamp of another signature",
         &SignedGame::transplantedCountersignatureExe, mismatch},
        {"authority under an untrusted root", &SignedGame::untrustedStampExe,
         "the timestamp's certificate chain leads to no trusted root (unable to get local issuer "
         "certificate)"},
        {"lifetime signing certificate, stamped while valid", &SignedGame::lifetimeStampedExe,
         "the signing certificate expired on " + refusalTime(game.expiredOn) +
             ", and its lifetime signing usage ends its signatures with it"},
        {"authority without the time stamping usage", &SignedGame::stampByCodeSignerExe,
         "the timestamp's signer may not stamp time (its certificate lacks the time stamping "
         "usage)"},
    };
    for (const Case& c : cases)
        expectOutcome((game.*c.file).string(), c.expected, c.label);
}

// The matching OpenSSL free function has to be passed along with the pointer; it is not called
// when the pointer is null.
template <typename T> using Owned = std::unique_ptr<T, void (*)(T*)>;

// The byte ranges of a timestamped program that its timestamp rests on (the stated
// time and what it covers, the authority's signature and message digest, the authority's
// certificate), and the ranges to change: the timestamp attribute and that certificate.
struct TimestampParts {
    // EveryChangeToATimestampIsCaught flips a byte if it lies in `swept` and not in `skipped`, and
    // demands a refusal if it also lies in `signedParts`. Ranges are half-open offsets into the
    // whole image and may overlap or repeat.
    std::vector<std::pair<std::size_t, std::size_t>> signedParts;
    std::vector<std::pair<std::size_t, std::size_t>> swept;
    // Within those, the copies of a certificate that the token holds twice: a change to
    // one leaves the other to verify with, so they decide nothing (the fuzzer covers them).
    std::vector<std::pair<std::size_t, std::size_t>> skipped;
};

// Returns empty lists when the signature does not parse or does not have exactly one unsigned
// attribute; the caller's minimum count then fails.
TimestampParts timestampParts(const std::string& image, const Places& at) {
    TimestampParts found;
    // Hides the function of the same name inside this one. It appends the first match to the list
    // it is given, and nothing if the bytes are not found.
    const auto locate = [&](const unsigned char* data, int length,
                            std::vector<std::pair<std::size_t, std::size_t>>& into) {
        const std::size_t start =
            image.find(std::string(reinterpret_cast<const char*>(data), length), at.certOffset);
        if (start != std::string::npos)
            into.emplace_back(start, start + length);
    };
    // Goes into both lists, because the certificate of an Authenticode timestamp sits with the
    // program's own certificates, outside the attribute that is swept already.
    const auto addCertificate = [&](X509* certificate) {
        unsigned char* encoded = nullptr;
        const int length = i2d_X509(certificate, &encoded);
        locate(encoded, length, found.signedParts);
        locate(encoded, length, found.swept);
        OPENSSL_free(encoded);
    };
    // These two lie inside the timestamp attribute, which is swept as a whole, so they are added
    // only as bytes that must not change.
    const auto addSigner = [&](PKCS7_SIGNER_INFO* signer) {
        const ASN1_OCTET_STRING* digest = PKCS7_digest_from_attributes(signer->auth_attr);
        locate(digest->data, digest->length, found.signedParts);
        locate(signer->enc_digest->data, signer->enc_digest->length, found.signedParts);
    };

    const auto* der = reinterpret_cast<const unsigned char*>(image.data()) + at.certOffset + 8;
    Owned<PKCS7> pkcs7(
        d2i_PKCS7(nullptr, &der, static_cast<long>(at.signatureDerEnd - at.certOffset - 8)),
        PKCS7_free);
    if (!pkcs7)
        return found;
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(pkcs7->d.sign->signer_info, 0);
    // The timestamp is the only unsigned attribute expected. With none at all the stack is null,
    // and OpenSSL reports -1 for its size.
    if (sk_X509_ATTRIBUTE_num(signer->unauth_attr) != 1)
        return found;
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(signer->unauth_attr, 0);
    const ASN1_STRING* value = X509_ATTRIBUTE_get0_type(attribute, 0)->value.sequence;
    locate(value->data, value->length, found.swept);
    // The decoders below move this pointer, while value->data must stay where it is.
    const unsigned char* cursor = value->data;
    // The two timestamp kinds differ in shape. An Authenticode countersignature is a bare signer
    // info whose certificate must be looked up in the program's signature; an RFC 3161 token is a
    // complete PKCS#7 structure with its own certificates.
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute)) == NID_pkcs9_countersignature) {
        Owned<PKCS7_SIGNER_INFO> stamp(d2i_PKCS7_SIGNER_INFO(nullptr, &cursor, value->length),
                                       PKCS7_SIGNER_INFO_free);
        addSigner(stamp.get());
        // The stated time is a signed attribute here, whereas an RFC 3161 token has it in its
        // content.
        const ASN1_TYPE* time = PKCS7_get_signed_attribute(stamp.get(), NID_pkcs9_signingTime);
        locate(time->value.utctime->data, time->value.utctime->length, found.signedParts);
        addCertificate(X509_find_by_issuer_and_serial(pkcs7->d.sign->cert,
                                                      stamp->issuer_and_serial->issuer,
                                                      stamp->issuer_and_serial->serial));
        return found;
    }
    Owned<PKCS7> token(d2i_PKCS7(nullptr, &cursor, value->length), PKCS7_free);
    // Holds the time and the digest of the signature it covers, so the whole string counts as
    // signed.
    const ASN1_OCTET_STRING* info = token->d.sign->contents->d.other->value.octet_string;
    locate(info->data, info->length, found.signedParts);
    addSigner(sk_PKCS7_SIGNER_INFO_value(token->d.sign->signer_info, 0));
    // osslsigncode puts the authority's certificate into the token twice.
    STACK_OF(X509)* certificates = token->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        // The comparison includes the certificate itself: 1 means it is unique, 2 that the token
        // holds it twice.
        int copies = 0;
        for (int j = 0; j < sk_X509_num(certificates); ++j)
            copies += X509_cmp(certificate, sk_X509_value(certificates, j)) == 0;
        if (copies == 1) {
            addCertificate(certificate);
            continue;
        }
        unsigned char* encoded = nullptr;
        const int length = i2d_X509(certificate, &encoded);
        const std::string bytes(reinterpret_cast<const char*>(encoded), length);
        OPENSSL_free(encoded);
        // Moving on by one byte after each match finds each copy. The outer loop comes here once
        // for each copy, so the ranges are recorded repeatedly, which does no harm to a membership
        // test.
        for (std::size_t start = image.find(bytes, at.certOffset); start != std::string::npos;
             start = image.find(bytes, start + 1))
            found.skipped.emplace_back(start, start + bytes.size());
    }
    return found;
}

TEST(SignatureTest, EveryChangeToATimestampIsCaught) {
    KORVANE_TIMESTAMPED_GAME(game);
    TrustTestRoot trust(game);
    TempDir temp;
    const fs::path copy = temp.path() / "korvane.exe";
    // The signer's certificate has expired: a change that spoils the timestamp must
    // refuse the program, and no change may crash the check (a sanitizer build catches
    // stray reads).
    for (const fs::path& program : {game.stampedExpiredExe, game.countersignedExpiredExe}) {
        const std::string original = test::readFile(program);
        const Places at = locate(original);
        const TimestampParts parts = timestampParts(original, at);
        // Three parts are certain for either kind: what states the time, the message digest and
        // the signature value. The authority's certificate adds a fourth only where it is not held
        // twice.
        ASSERT_GE(parts.signedParts.size(), 3u) << program;
        const auto within = [](const auto& ranges, std::size_t i) {
            return std::ranges::any_of(
                ranges, [i](const auto& range) { return i >= range.first && i < range.second; });
        };
        for (std::size_t i = at.certOffset; i < original.size(); ++i) {
            // The rest of the certificate table, which includes the program's own signature, is
            // left to the sweep in EveryChangeToTheSignedPartsOfTheSignatureIsCaught.
            if (!within(parts.swept, i) || within(parts.skipped, i))
                continue;
            std::string changed = original;
            flipByte(changed, i);
            writeBytes(copy, changed);
            const bool passed = verifyCodeSignature(copy.string()).has_value();
            // As in the other sweep, a byte outside the signed parts may give either answer;
            // reaching this point is enough.
            if (within(parts.signedParts, i)) {
                EXPECT_FALSE(passed) << program << ": byte " << i;
            }
        }
    }
}

TEST(SignatureTest, ParallelChecksKeepTheirOwnResults) {
    KORVANE_SIGNED_GAME(game);
    TrustTestRoot trust(game);
    std::vector<std::thread> threads;
    // One counter for each thread, so no lock is needed. The vector must not be resized while the
    // threads run.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Neighbouring threads start with opposite programs and each one alternates:
                // thread 0 begins with the good one, thread 1 with the bad one. Good and bad
                // checks thus tend to overlap.
                const bool good = (t + i) % 2 == 0;
                const auto result =
                    verifyCodeSignature((good ? game.signedExe : game.otherRootExe).string());
                // A bad program must also fail for its own reason, so an error that leaked over
                // from another thread would be counted.
                if (result.has_value() != good ||
                    (!good && result.error().message.find("no trusted root") == std::string::npos))
                    ++wrong[t];
            }
        });
    }
    // The counters may be read only after the joins, and the threads use `game` and the trust
    // setting, which end with this function.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

} // namespace
} // namespace korvane
