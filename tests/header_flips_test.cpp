#include "support/files.hpp"
#include "support/fixtures.hpp"
#include "support/install_folder.hpp"
#include "support/package_bytes.hpp"
#include "support/rar_corpus.hpp"
#include "support/rar_writer.hpp"
#include "support/rarlab.hpp"

#include "finish/extract_archive.hpp"
#include "finish/rar_checksums.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

// A flipped bit anywhere in an archive's headers (a type, a flag, a size, a name, a CRC)
// is damage: the extraction refuses the package, in words that say where, and never reads
// on as if the header were sound, so no entry vanishes or lands under another name. RarLab's
// unrar, where it is installed, is asked about the same flips.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::RarEntry;
using test::RarEntryKind;
using test::RarFormat;

// Every byte of an archive but its entries' packed data: the signature, the main header,
// each file header with its name, sizes and CRCs, and the end of the archive.
std::vector<bool> headerBytes(const std::string& archive) {
    std::vector<bool> isHeader(archive.size(), true);
    const ErrorOr<std::vector<RarFileHeader>> entries = readRarFileHeaders(archive);
    EXPECT_TRUE(entries) << entries.error().message;
    for (const RarFileHeader& entry : entries.value_or(std::vector<RarFileHeader>{}))
        std::fill(isHeader.begin() + static_cast<std::ptrdiff_t>(entry.dataOffset),
                  isHeader.begin() +
                      static_cast<std::ptrdiff_t>(entry.dataOffset + entry.packedSize),
                  false);
    return isHeader;
}

class HeaderFlipTest : public test::InstallFolder {
  public:
    // Flips bit 0 and bit 7 of every header byte of archive, one at a time, and expects
    // each flip refused as damage, in words that say where past the signature. Where
    // RarLab's unrar is there, it must find each flip of bit 0 wrong too.
    void expectEveryHeaderFlipRefused(const std::string& archive) {
        ASSERT_TRUE(extractFresh(archive)) << "the archive itself is sound";
        const bool askUnrar = test::rarLabUnavailable().empty();
        if (askUnrar) {
            ASSERT_EQ(test::rarLabTest(package()), 0) << "unrar finds the archive sound";
        }
        const std::vector<bool> isHeader = headerBytes(archive);
        std::size_t flips = 0;
        for (std::size_t at = 0; at < archive.size(); ++at) {
            if (!isHeader[at])
                continue;
            for (const char bit : {'\x01', '\x80'}) {
                SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(bit & 0xFF));
                std::string flipped = archive;
                flipped[at] ^= bit;
                const ErrorOr<void> result = extractFresh(flipped);
                ++flips;
                ASSERT_FALSE(result) << "a flipped header bit was extracted as sound";
                EXPECT_TRUE(result.error().is(ErrorKind::damagedPackage)) << result.error().message;
                if (at >= 8) {
                    EXPECT_NE(result.error().message.find(" at byte "), std::string::npos)
                        << result.error().message;
                }
                if (askUnrar && bit == '\x01') {
                    EXPECT_NE(test::rarLabTest(package()), 0) << "unrar took it for sound";
                }
            }
        }
        EXPECT_GT(flips, 100u);
    }

  private:
    ErrorOr<void> extractFresh(const std::string& bytes) {
        fs::remove_all(install());
        fs::create_directory(install());
        test::writeFile(package(), bytes);
        return extractArchive(package(), install().string());
    }
};

class KitArchiveFlipTest : public HeaderFlipTest, public testing::TestWithParam<RarFormat> {};

// Stored entries of every kind: a file, a folder, a file in it, a link, a Unix file.
TEST_P(KitArchiveFlipTest, EveryFlippedBitInAHeaderIsRefusedAsDamage) {
    expectEveryHeaderFlipRefused(
        test::writeRar(GetParam(), {
                                       {"korvane.exe", test::packageBytes(3000, 1)},
                                       {"data", "", RarEntryKind::directory},
                                       {"data/maps.bin", test::packageBytes(5000, 2)},
                                       {"link.exe", "korvane.exe", RarEntryKind::symlink},
                                       {"readme.txt", "read me", RarEntryKind::file, 0644},
                                   }));
}

INSTANTIATE_TEST_SUITE_P(Formats, KitArchiveFlipTest,
                         testing::Values(RarFormat::rar4, RarFormat::rar5),
                         [](const auto& info) { return test::formatName(info.param); });

// Packages made by RAR's own packer, compressed: libarchive's solid RAR 4 sample (with
// the CRC16 of its one unmatched header mended in this copy, so that it starts sound) and
// a RAR 5 package packed here by rar.
class RealArchiveFlipTest : public HeaderFlipTest, public testing::Test {};

TEST_F(RealArchiveFlipTest, SolidRar4FromRarsPacker) {
    const std::optional<fs::path> fixtures = test::sharedFixtures();
    if (!fixtures)
        GTEST_SKIP() << "../shared/fixtures is absent beside the source tree: the solid RAR 4 "
                        "package was not checked";
    expectEveryHeaderFlipRefused(test::withRar4HeaderCrcsMended(
        test::uudecode(test::readFile(*fixtures / "rar4-solid.rar.uu"))));
}

TEST_F(RealArchiveFlipTest, Rar5FromRarsPacker) {
    if (const std::string why = test::rarLabUnavailable(); !why.empty())
        GTEST_SKIP() << why << ": no RAR 5 package of RAR's own was checked";
    const fs::path files = temp_.path() / "files";
    fs::create_directories(files / "data");
    test::writeFile(files / "korvane.exe", test::packageBytes(3000, 1));
    std::string maps;
    for (int line = 0; line < 4000; ++line)
        maps += "map line " + std::to_string(line % 97) + "\n";
    test::writeFile(files / "data" / "maps.txt", maps);
    test::writeFile(files / "readme.txt", "read me");
    const fs::path archive = temp_.path() / "packed.rar";
    std::string why;
    ASSERT_TRUE(test::rarLabPack(files, {"korvane.exe", "data", "readme.txt"}, archive, why))
        << why;
    expectEveryHeaderFlipRefused(test::readFile(archive));
}

// libarchive's solid RAR 4 sample, as it lies in the fixtures, has a file header whose
// CRC16 does not match (RarLab's unrar calls it corrupt): a damaged package. The corpus
// test extracts a copy with that CRC mended.
TEST(HeaderFlipFixtureTest, SolidRar4WithItsUnmatchedHeaderIsDamage) {
    const std::optional<fs::path> fixtures = test::sharedFixtures();
    if (!fixtures)
        GTEST_SKIP() << "../shared/fixtures is absent beside the source tree: the solid RAR 4 "
                        "package was not checked";
    const std::string bytes = test::uudecode(test::readFile(*fixtures / "rar4-solid.rar.uu"));
    test::InstallFolder folder;
    test::writeFile(folder.package(), bytes);

    const ErrorOr<void> result = extractArchive(folder.package(), folder.install().string());

    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(ErrorKind::damagedPackage)) << result.error().message;
    EXPECT_NE(result.error().message.find("whose CRC does not match, at byte "), std::string::npos)
        << result.error().message;
    test::writeFile(folder.package(), test::withRar4HeaderCrcsMended(bytes));
    EXPECT_TRUE(extractArchive(folder.package(), folder.install().string()))
        << "the same package with the CRC mended";
}

} // namespace
} // namespace korvane
