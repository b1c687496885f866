#include "support/files.hpp"
#include "support/launcher_run.hpp"
#include "support/launcher_test.hpp"
#include "support/package_bytes.hpp"
#include "support/publisher.hpp"
#include "support/rarlab.hpp"
#include "support/signed_pe.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

// What the package's own bytes and the disk it lies on do to an install, through the real
// launcher on the headless module: a header that does not match its CRC, and a disk (drive
// C: on a small tmpfs of the test's own) that fills up while the files are written.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::messages;

constexpr std::size_t kDataSize = 900000;

using PackageFaultsTest = test::HeadlessLauncherTest;

// A file header whose CRC does not match (here a flipped bit in its type, which would make
// the entry vanish if it were read on): the install ends with the extraction's fatal line,
// which names the entry and where its header lies, and the package is set aside, so that
// the next install, once the publisher has mended it, downloads it anew.
TEST_F(PackageFaultsTest, DamagedRar4HeaderIsSetAsideAndDownloadedAnew) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    const std::string data = test::packageBytes(kDataSize, 8);
    const std::string good =
        test::gamePackage(game.signedExe, {{"data.bin", data}}, test::RarFormat::rar4);
    // The type byte of data.bin's header, after its CRC16 (RAR 4 names use '\' or none).
    const std::size_t header = good.find("data.bin") - 32;
    ASSERT_EQ(good[header + 2], '\x74');
    std::string damaged = good;
    damaged[header + 2] ^= 0x01;
    publisher.publish("pack_2.rar", damaged);

    const auto first = launcher.run("call installPack\nwait 60000\n");
    EXPECT_EQ(first.exitCode, 1) << first.errors;
    EXPECT_NE(first.errors.find("cannot read the entry after \"korvane.exe\" in "
                                "C:/pack_2/pack_2.rar: damaged archive: a block header whose "
                                "CRC does not match at byte " +
                                std::to_string(header)),
              std::string::npos)
        << first.errors;
    EXPECT_NE(first.errors.find("damaged package C:/pack_2/pack_2.rar set aside as "
                                "C:/pack_2/pack_2.rar.damaged"),
              std::string::npos)
        << first.errors;
    EXPECT_FALSE(fs::exists(folder / "data.bin"));

    publisher.publish("pack_2.rar", good);
    const auto second = launcher.run("call installPack\nwait 60000\n");
    EXPECT_EQ(second.exitCode, 0) << second.errors;
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == good);
    EXPECT_TRUE(test::readFile(folder / "data.bin") == data);
    EXPECT_EQ(messages(second.errors).back(), "game started");
}

// A package whose data.bin fills the disk: stored by the test kit's writer (the disk is
// filled by the test until it holds the package and half as much again), or compressed by
// RarLab's rar, so that the package itself is small and expands past the disk.
struct FullDiskCase {
    const char* name;
    test::RarFormat format;
    bool packedByRar;
};

void PrintTo(const FullDiskCase& c, std::ostream* out) {
    *out << c.name;
}

class DiskFaultsTest : public test::HeadlessLauncherTest,
                       public ::testing::WithParamInterface<FullDiskCase> {
  protected:
    void SetUp() override {
        HeadlessLauncherTest::SetUp();
        if (IsSkipped())
            return;
        disk_.emplace(launcher.prefix().driveC(), 4 * 1024 * 1024);
        if (!disk_->unavailable().empty())
            GTEST_SKIP() << disk_->unavailable();
        launcher.prefix().addDrive('c', "../drive_c");
    }

    std::optional<test::SmallDisk> disk_;
};

// The disk fills while the files are written: the extraction ends with a line that says
// so and names the file, the files written keep only the bytes that reached the disk (no
// file of its full size with a hole in it), and the package, which is sound, stays where
// it is: once there is room, the next install extracts it without downloading it again.
TEST_P(DiskFaultsTest, FullDiskDuringTheExtractionKeepsThePackageForTheNextInstall) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    const FullDiskCase& c = GetParam();
    std::string data, package;
    if (c.packedByRar) {
        if (const std::string why = test::rarLabUnavailable(); !why.empty())
            GTEST_SKIP() << why << ": the compressed package was not made";
        // 6 MiB that RAR packs into little more than one of its 64 KiB blocks.
        const std::string block = test::packageBytes(65536, 7);
        for (int copy = 0; copy < 96; ++copy)
            data += block;
        const test::TempDir files;
        fs::copy_file(game.signedExe, files.path() / "korvane.exe");
        test::writeFile(files.path() / "data.bin", data);
        std::string why;
        ASSERT_TRUE(test::rarLabPack(files.path(), {"korvane.exe", "data.bin"},
                                     files.path() / "pack_2.rar", why))
            << why;
        package = test::readFile(files.path() / "pack_2.rar");
        ASSERT_LT(package.size(), data.size() / 8);
    } else {
        data = test::packageBytes(kDataSize, 7);
        package = test::gamePackage(game.signedExe, {{"data.bin", data}}, c.format);
    }
    publisher.publish("pack_2.rar", package);

    // Start-up chose C:, with room for twice the package; a stored package's disk is filled
    // after it.
    launcher.start("waitfile " + launcher.word("install") + "\ncall installPack\nwait 60000\n");
    ASSERT_TRUE(launcher.waitForRecord("\nrun\n", 30s)) << launcher.errors();
    ASSERT_TRUE(fs::exists(folder / "pack_2.rar")) << launcher.errors();
    if (!c.packedByRar)
        disk_->fillUntil(package.size() + package.size() / 2);
    launcher.say("install");

    ASSERT_EQ(launcher.process().waitFor(90s), 1) << launcher.errors();
    const std::string errors = launcher.errors();
    EXPECT_NE(errors.find("cannot extract \"data.bin\" from C:/pack_2/pack_2.rar: the disk of "
                          "the install folder C:/pack_2 is full (" +
                          std::string(std::strerror(ENOSPC)) + ")"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("set aside"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("game started"), std::string::npos) << errors;
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == package) << "the package stays";
    EXPECT_FALSE(fs::exists(folder / "pack_2.rar.damaged"));
    struct stat written {};
    ASSERT_EQ(::stat((folder / "data.bin").c_str(), &written), 0);
    const auto size = static_cast<std::size_t>(written.st_size);
    EXPECT_LT(size, data.size()) << "a file is never extended over a failed write";
    EXPECT_GE(static_cast<std::size_t>(written.st_blocks) * 512, size) << "no holes";
    EXPECT_TRUE(test::readFile(folder / "data.bin") == data.substr(0, size));
    const std::vector<std::string> firstRanges = publisher.ranges();
    ASSERT_EQ(firstRanges, std::vector<std::string>{"bytes=0-"});

    disk_->makeRoom();
    ASSERT_TRUE(disk_->resize(16 * 1024 * 1024));
    const auto second = launcher.run("call installPack\nwait 60000\n");
    EXPECT_EQ(second.exitCode, 0) << second.errors;
    EXPECT_EQ(messages(second.errors).back(), "game started") << second.errors;
    EXPECT_TRUE(test::readFile(folder / "data.bin") == data);
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == package);
    // Nothing downloaded anew: asked, at most, for what lies past the package's end.
    const std::vector<std::string> ranges = publisher.ranges();
    EXPECT_TRUE(std::all_of(ranges.begin() + 1, ranges.end(), [&](const std::string& range) {
        return range == "bytes=" + std::to_string(package.size()) + "-";
    })) << second.errors;
}

INSTANTIATE_TEST_SUITE_P(Packages, DiskFaultsTest,
                         ::testing::Values(FullDiskCase{"StoredRar5", test::RarFormat::rar5, false},
                                           FullDiskCase{"StoredRar4", test::RarFormat::rar4, false},
                                           FullDiskCase{"CompressedByRar", test::RarFormat::rar5,
                                                        true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvane
