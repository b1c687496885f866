#include "support/files.hpp"
#include "support/fixtures.hpp"
#include "support/install_folder.hpp"
#include "support/package_bytes.hpp"
#include "support/rar_corpus.hpp"
#include "support/rar_writer.hpp"

#include "finish/extract_archive.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

// A flipped bit anywhere in an archive's headers (a type, a flag, a size, a name, a CRC)
// is damage: the extraction refuses the package, in words that say where, and never reads
// on as if the header were sound, so no entry vanishes or lands under another name.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::RarEntry;
using test::RarEntryKind;
using test::RarFormat;

class HeaderFlipTest : public testing::TestWithParam<RarFormat>, protected test::InstallFolder {
  protected:
    ErrorOr<void> extractFresh(const std::string& bytes) {
        fs::remove_all(install());
        fs::create_directory(install());
        test::writeFile(package(), bytes);
        return extractArchive(package(), install().string());
    }
};

TEST_P(HeaderFlipTest, EveryFlippedBitInAHeaderIsRefusedAsDamage) {
    const std::vector<RarEntry> entries = {
        {"korvane.exe", test::packageBytes(3000, 1)},
        {"data", "", RarEntryKind::directory},
        {"data/maps.bin", test::packageBytes(5000, 2)},
        {"link.exe", "korvane.exe", RarEntryKind::symlink},
        {"readme.txt", test::packageBytes(40, 3), RarEntryKind::file, 0644},
    };
    const std::string archive = test::writeRar(GetParam(), entries);
    ASSERT_TRUE(extractFresh(archive)) << "the archive itself is sound";

    // Every byte outside the entries' data is a header's: the signature, the main header,
    // each file header with its name, sizes and CRCs, and the end of the archive.
    std::vector<bool> isData(archive.size(), false);
    for (const RarEntry& entry : entries) {
        // Data follows its entry's header, which holds the entry's name: a link's target,
        // "korvane.exe", is also the first entry's name.
        const std::string leaf = fs::path(entry.path).filename().string();
        const std::size_t at = archive.find(entry.data, archive.find(leaf) + leaf.size());
        ASSERT_NE(at, std::string::npos) << entry.path;
        std::fill(isData.begin() + at, isData.begin() + at + entry.data.size(), true);
    }
    std::size_t flips = 0;
    for (std::size_t at = 0; at < archive.size(); ++at) {
        if (isData[at])
            continue;
        for (const char bit : {'\x01', '\x80'}) {
            SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(bit & 0xFF));
            std::string flipped = archive;
            flipped[at] ^= bit;
            const ErrorOr<void> result = extractFresh(flipped);
            ++flips;
            ASSERT_FALSE(result) << "a flipped header bit was extracted as sound";
            EXPECT_TRUE(result.error().is(ErrorKind::damagedPackage)) << result.error().message;
            // Past the signature, the words say where the damage lies.
            if (at >= 8)
                EXPECT_NE(result.error().message.find(" at byte "), std::string::npos)
                    << result.error().message;
        }
    }
    EXPECT_GT(flips, 200u);
}

INSTANTIATE_TEST_SUITE_P(Formats, HeaderFlipTest, testing::Values(RarFormat::rar4, RarFormat::rar5),
                         [](const auto& info) { return test::formatName(info.param); });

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
