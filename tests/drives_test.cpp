#include "platform/drives.hpp"

#include "support/environment.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_prefix.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/statvfs.h>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

class DrivesTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

    // A prefix whose dosdevices folder already exists, so that nothing is created.
    fs::path makeDosdevices() {
        fs::create_directories(prefix_.dosdevices());
        return prefix_.dosdevices();
    }

    test::TempDir temp_;
    const fs::path& root_ = temp_.path();
    test::WinePrefix prefix_{root_ / "prefix", test::WinePrefix::Layout::none};
};

std::vector<std::string> names(const std::vector<storageInfo>& drives) {
    std::vector<std::string> result;
    for (const auto& drive : drives)
        result.push_back(drive.Name);
    return result;
}

std::uint64_t fileSystemSize(const fs::path& path) {
    struct statvfs volume {};
    EXPECT_EQ(::statvfs(path.c_str(), &volume), 0) << path;
    return std::uint64_t{volume.f_blocks} * volume.f_frsize;
}

TEST_F(DrivesTest, WinePrefixIsThePlayersOrTheLaunchersOwnNeverTheDefaultOne) {
    struct Case {
        std::optional<std::string> winePrefix, dataHome;
        fs::path expected;
    };
    const Case cases[] = {
        {"/games/korvane", "/data", "/games/korvane"},
        {"", std::nullopt, "/home/player/.local/share/korvane/prefix"},
        {std::nullopt, std::nullopt, "/home/player/.local/share/korvane/prefix"},
        {std::nullopt, "/data", "/data/korvane/prefix"},
        // A relative XDG folder is not one (the XDG base directories say to ignore it).
        {std::nullopt, "data", "/home/player/.local/share/korvane/prefix"},
        {std::nullopt, "", "/home/player/.local/share/korvane/prefix"},
    };
    ScopedEnv home("HOME", "/home/player");
    for (const Case& c : cases) {
        ScopedEnv prefix("WINEPREFIX", c.winePrefix);
        ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(winePrefix(), c.expected) << c.winePrefix.value_or("(unset)");
    }
}

TEST_F(DrivesTest, TheLaunchersOwnPrefixIsSettledForTheChildrenAndMadeWithItsFolders) {
    ScopedEnv home("HOME", (root_ / "home").string());
    ScopedEnv data("XDG_DATA_HOME", (root_ / "data").string());
    const fs::path own = root_ / "data" / "korvane" / "prefix";
    {
        ScopedEnv prefix("WINEPREFIX", "/games/korvane");
        settleWinePrefix();
        EXPECT_STREQ(std::getenv("WINEPREFIX"), "/games/korvane") << "the player's wins";
    }
    ScopedEnv prefix("WINEPREFIX", std::nullopt);
    settleWinePrefix();
    EXPECT_EQ(std::getenv("WINEPREFIX"), own.string());

    EXPECT_EQ(names(readDiskInventory()), (std::vector<std::string>{"C:", "Z:"}));
    EXPECT_EQ(fs::read_symlink(own / "dosdevices" / "c:"), fs::path("../drive_c"));
    EXPECT_FALSE(fs::exists(root_ / "home")) << "nothing in the home folder, no ~/.wine";
}

TEST_F(DrivesTest, PrefixWithoutDosdevicesGetsWinesLayout) {
    // A prefix folder that is missing and one that exists but was never set up.
    fs::create_directories(root_ / "bare");
    for (const char* name : {"missing", "bare"}) {
        SCOPED_TRACE(name);
        const fs::path prefix = root_ / name;
        ScopedEnv env("WINEPREFIX", prefix.string());

        const auto drives = readDiskInventory();

        EXPECT_TRUE(fs::is_directory(prefix / "drive_c"));
        EXPECT_EQ(fs::read_symlink(prefix / "dosdevices" / "c:"), fs::path("../drive_c"));
        EXPECT_EQ(fs::read_symlink(prefix / "dosdevices" / "z:"), fs::path("/"));
        ASSERT_EQ(names(drives), (std::vector<std::string>{"C:", "Z:"}));
        EXPECT_EQ(drives[0].Size, fileSystemSize(root_));
        EXPECT_EQ(drives[1].Size, fileSystemSize("/"));
        for (const auto& drive : drives) {
            EXPECT_GT(drive.Size, 0u) << drive.Name;
            EXPECT_LE(drive.FreeSpace, drive.Size) << drive.Name;
        }

        // The second look finds the layout in place and must not trip over it.
        EXPECT_EQ(names(readDiskInventory()), names(drives));
    }
}

TEST_F(DrivesTest, OnlyLetterEntriesThatReachADirectoryAreDrives) {
    const fs::path devices = makeDosdevices();
    const fs::path folder = root_ / "folder";
    const fs::path file = root_ / "file";
    fs::create_directories(folder);
    std::ofstream(file) << "not a drive";

    fs::create_directory_symlink(folder, devices / "x:");
    fs::create_directory_symlink(folder, devices / "Y:"); // upper case is a drive too
    fs::create_directory_symlink(folder, devices / "d:");
    fs::create_directory(devices / "g:");                         // a plain folder, no link
    fs::create_directory_symlink(root_ / "gone", devices / "e:"); // dangling
    fs::create_symlink(file, devices / "f:");
    fs::create_symlink(folder, devices / "c::");  // raw device entries name no drive
    fs::create_symlink(folder, devices / "com1"); // nor do ports or anything else
    fs::create_symlink(folder, devices / "ab:");
    fs::create_symlink(folder, devices / "1:");
    fs::create_symlink(folder, devices / "h");
    fs::create_symlink(folder, devices / "\xc3\xa9:");
    // Both spellings of one letter: Wine reads the lower-case one, and it counts once.
    fs::create_directory_symlink(folder, devices / "q:");
    fs::create_symlink(file, devices / "Q:");
    fs::create_symlink(file, devices / "r:");
    fs::create_directory_symlink(folder, devices / "R:");

    ScopedEnv env("WINEPREFIX", prefix_.str());
    const auto drives = readDiskInventory();

    EXPECT_EQ(names(drives), (std::vector<std::string>{"D:", "G:", "Q:", "X:", "Y:"}));
    for (const auto& drive : drives) {
        EXPECT_EQ(drive.Size, fileSystemSize(folder)) << drive.Name;
        EXPECT_LE(drive.FreeSpace, drive.Size) << drive.Name;
    }
    // Reading the inventory only reads: nothing was added to a set-up prefix.
    EXPECT_FALSE(fs::exists(prefix_.driveC()));
    EXPECT_FALSE(fs::is_symlink(devices / "z:"));
}

TEST_F(DrivesTest, EmptyDosdevicesMeansNoDrives) {
    makeDosdevices();
    ScopedEnv env("WINEPREFIX", prefix_.str());
    EXPECT_TRUE(readDiskInventory().empty());
}

TEST_F(DrivesTest, PrefixThatCannotBeSetUpIsLoggedAndGivesNoDrives) {
    std::ofstream(root_ / "file") << "in the way";
    const fs::path blocked[] = {
        root_ / "file" / "prefix",   // a file where a folder should be
        root_ / "absent" / "prefix", // parents are not created, as Wine does not
        root_ / "file",              // the prefix itself is a file
    };
    for (const fs::path& prefix : blocked) {
        SCOPED_TRACE(prefix.string());
        ScopedEnv env("WINEPREFIX", prefix.string());

        testing::internal::CaptureStderr();
        const auto drives = readDiskInventory();
        const std::string log = testing::internal::GetCapturedStderr();

        EXPECT_TRUE(drives.empty());
        EXPECT_NE(log.find(prefix.string()), std::string::npos) << log;
    }
    EXPECT_FALSE(fs::exists(root_ / "absent"));
}

} // namespace
} // namespace korvane
