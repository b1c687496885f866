#include "support/files.hpp"
#include "support/folder_tree.hpp"
#include "support/install_folder.hpp"
#include "support/package_bytes.hpp"
#include "support/rarlab.hpp"
#include "support/signed_pe.hpp"

#include "finish/extract_archive.hpp"
#include "finish/rar_checksums.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// Packages made by RarLab's own rar from one game folder, with each option a publisher's
// packer offers: each installs exactly what RarLab's "unrar x" extracts from it, and what
// the launcher cannot install whole (encrypted, several volumes) is refused in words that
// say why.
namespace korvane {
namespace {

namespace fs = std::filesystem;

struct PackerOptions {
    std::string name;
    std::vector<std::string> switches;
};

void PrintTo(const PackerOptions& options, std::ostream* out) {
    *out << options.name;
}

const std::vector<PackerOptions> kEveryOption = {
    {"store", {"-m0"}},
    {"fastest", {"-m1"}},
    {"best", {"-m5"}},
    {"solid_1g_dictionary", {"-s", "-md1g"}},
    {"blake2_hashes", {"-htb"}},
    {"quick_open_records", {"-qo+"}},
    {"recovery_record", {"-rr5%"}},
    {"locked", {"-k"}},
    {"file_references", {"-oi"}},
    {"links", {"-ol"}},
    {"hard_links", {"-oh"}},
    {"precise_times", {"-ts"}},
    {"all_at_once",
     {"-m5", "-s", "-md1g", "-htb", "-qo+", "-rr5%", "-k", "-oi", "-ol", "-oh", "-ts"}},
};

// The game folder: Chinese names, an empty folder, identical files (for references), a
// symbolic and a hard link, compressible and incompressible data, and a Windows program.
void makeGameFolder(const fs::path& game, const fs::path& program) {
    fs::create_directories(game / "游戏" / "地图");
    fs::create_directories(game / "空的");
    fs::create_directories(game / "data");
    std::string maps;
    for (int line = 0; line < 20000; ++line)
        maps += "地图 " + std::to_string(line % 113) + " 行\n";
    test::writeFile(game / "游戏" / "地图" / "一.map", maps);
    test::writeFile(game / "游戏" / "地图" / "副本.map", maps);
    // Larger than what the decoder decodes on the extraction's own thread: this one goes
    // through its hand-over between threads.
    test::writeFile(game / "data" / "big.pak", test::packageBytes(6 << 20, 9) + maps);
    const std::string noise = test::packageBytes(300000, 7);
    test::writeFile(game / "data" / "noise.bin", noise);
    test::writeFile(game / "data" / "noise copy.bin", noise);
    test::writeFile(game / "readme.txt", "读我\n");
    fs::copy_file(program, game / "korvane.exe");
    fs::create_symlink("游戏/地图/一.map", game / "latest.map");
    fs::create_hard_link(game / "data" / "noise.bin", game / "data" / "noise hard.bin");
}

class RarLabPackagesTest : public testing::TestWithParam<PackerOptions>,
                           protected test::InstallFolder {
  protected:
    void SetUp() override {
        if (const std::string why = test::rarLabUnavailable(); !why.empty())
            GTEST_SKIP() << why << ": no package of RAR's own packer was checked";
        KORVANE_SIGNED_GAME(signedGame);
        makeGameFolder(game(), signedGame.signedExe);
    }
    fs::path game() const { return temp_.path() / "game"; }
    fs::path packed() const { return temp_.path() / "packed.rar"; }
    std::vector<std::string> gameFiles() const {
        std::vector<std::string> files;
        for (const auto& item : fs::directory_iterator(game()))
            files.push_back(item.path().filename().string());
        return files;
    }
    // Packs the game with switches and puts the package where the launcher downloads it.
    void pack(const std::vector<std::string>& switches) {
        std::string why;
        ASSERT_TRUE(test::rarLabPackWith(game(), gameFiles(), packed(), switches, why)) << why;
        fs::copy_file(packed(), package());
    }
};

TEST_P(RarLabPackagesTest, InstallsWhatUnrarExtracts) {
    ASSERT_NO_FATAL_FAILURE(pack(GetParam().switches));
    const fs::path unrarOutput = temp_.path() / "unrar";
    const test::RarLabExtraction unrar = test::rarLabExtract(packed(), unrarOutput);
    ASSERT_EQ(unrar.status, 0) << unrar.output;

    const ErrorOr<void> result = extractArchive(package(), install().string());

    ASSERT_TRUE(result) << result.error().message;
    const test::FolderTree ours = test::folderTree(install(), {fs::path(package())});
    EXPECT_EQ(ours, test::folderTree(unrarOutput));
    // The options did what they say: the package holds the records they make.
    const ErrorOr<std::vector<RarFileHeader>> listed = readRarFileHeaders(test::readFile(packed()));
    ASSERT_TRUE(listed) << listed.error().message;
    auto has = [&](RarFileHeader::Redirect redirect) {
        return std::any_of(listed->begin(), listed->end(),
                           [&](const RarFileHeader& entry) { return entry.redirect == redirect; });
    };
    const std::vector<std::string>& switches = GetParam().switches;
    auto asked = [&](std::string_view option) {
        return std::find(switches.begin(), switches.end(), option) != switches.end();
    };
    EXPECT_EQ(has(RarFileHeader::Redirect::fileCopy), asked("-oi"));
    EXPECT_EQ(has(RarFileHeader::Redirect::hardLink), asked("-oh"));
    EXPECT_EQ(has(RarFileHeader::Redirect::symlink), asked("-ol"));
    EXPECT_EQ(!ours.links.empty(), asked("-ol"));
    if (asked("-htb")) {
        EXPECT_TRUE(std::any_of(listed->begin(), listed->end(), [](const RarFileHeader& entry) {
            return entry.dataBlake2.has_value();
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(Rar, RarLabPackagesTest, testing::ValuesIn(kEveryOption),
                         [](const auto& info) { return info.param.name; });

struct RefusedOptions {
    std::string name;
    std::vector<std::string> switches;
    std::string words; // what the refusal says
};

void PrintTo(const RefusedOptions& options, std::ostream* out) {
    *out << options.name;
}

class RarLabRefusedTest : public testing::TestWithParam<RefusedOptions>,
                          protected test::InstallFolder {};

class RarLabHashTest : public testing::TestWithParam<std::string>, protected test::InstallFolder {};

TEST_P(RarLabRefusedTest, IsRefusedInWordsThatSayWhy) {
    if (const std::string why = test::rarLabUnavailable(); !why.empty())
        GTEST_SKIP() << why << ": no package of RAR's own packer was checked";
    const fs::path game = temp_.path() / "game";
    fs::create_directories(game / "data");
    test::writeFile(game / "data" / "noise.bin", test::packageBytes(300000, 3));
    test::writeFile(game / "readme.txt", "read me");
    const fs::path packed = temp_.path() / "packed.rar";
    std::string why;
    ASSERT_TRUE(
        test::rarLabPackWith(game, {"data", "readme.txt"}, packed, GetParam().switches, why))
        << why;
    // Several volumes are named packed.part1.rar, packed.part2.rar, ...: the first is the
    // one downloaded.
    const fs::path first = fs::exists(packed) ? packed : temp_.path() / "packed.part1.rar";
    fs::copy_file(first, package());

    const ErrorOr<void> result = extractArchive(package(), install().string());

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(GetParam().words), std::string::npos)
        << result.error().message;
    EXPECT_NE(result.error().message.find(package()), std::string::npos) << result.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Rar, RarLabRefusedTest,
    testing::Values(RefusedOptions{"encrypted_data", {"-psecret"}, "encrypted"},
                    RefusedOptions{"encrypted_headers", {"-hpsecret"}, "headers are encrypted"},
                    RefusedOptions{"several_volumes", {"-m0", "-v100k"}, "multi-volume"}),
    [](const auto& info) { return info.param.name; });

// RAR 5 entries hashed with BLAKE2 carry no CRC32: the decoder checks the hash, and a
// changed byte of a stored file's data is damage, as unrar finds it.
TEST_P(RarLabHashTest, DataThatDoesNotMatchItsHashIsDamage) {
    if (const std::string why = test::rarLabUnavailable(); !why.empty())
        GTEST_SKIP() << why << ": no package of RAR's own packer was checked";
    const fs::path game = temp_.path() / "game";
    fs::create_directories(game / "data");
    // Past what the decoder decodes on the extraction's own thread, so the damage comes
    // through its hand-over between threads.
    test::writeFile(game / "data" / "noise.bin", test::packageBytes(6 << 20, 5));
    const fs::path packed = temp_.path() / "packed.rar";
    std::string why;
    ASSERT_TRUE(test::rarLabPackWith(game, {"data"}, packed, {"-m0", GetParam()}, why)) << why;
    std::string bytes = test::readFile(packed);
    const ErrorOr<std::vector<RarFileHeader>> listed = readRarFileHeaders(bytes);
    ASSERT_TRUE(listed) << listed.error().message;
    const auto file = std::find_if(listed->begin(), listed->end(),
                                   [](const RarFileHeader& entry) { return !entry.isDirectory; });
    ASSERT_NE(file, listed->end());
    EXPECT_EQ(file->dataBlake2.has_value(), GetParam() == "-htb");
    bytes[file->dataOffset + (5 << 20)] ^= 0x20;
    test::writeFile(packed, bytes);
    EXPECT_EQ(test::rarLabTest(packed), 3) << "unrar finds the data damaged";
    fs::copy_file(packed, package());

    const ErrorOr<void> result = extractArchive(package(), install().string());

    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(ErrorKind::damagedPackage)) << result.error().message;
    EXPECT_NE(result.error().message.find("\"data/noise.bin\""), std::string::npos)
        << result.error().message;
}

INSTANTIATE_TEST_SUITE_P(Rar, RarLabHashTest, testing::Values("-htb", "-htc"),
                         [](const auto& info) {
                             return info.param == "-htb" ? "blake2" : "crc32";
                         });

} // namespace
} // namespace korvane
