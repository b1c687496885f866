/*
 * Checks how Windows-style paths are turned into native paths below a Wine prefix, and which of
 * them count as existing directories. Each test sets WINEPREFIX for its own scope through
 * ScopedEnv, so that variable is the state on which the expected values depend. The mapping cases
 * compare strings against prefixes that need not exist, while the directory cases first build a
 * real tree with links and then point the variable at it.
 */
#include "platform/paths.hpp"

#include "support/environment.hpp"
#include "support/wine_prefix.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

struct PathCase {
    const char* windows;
    const char* native;
};

TEST(PathsTest, ToNativePathMapsDrivesIntoThePrefix) {
    ScopedEnv prefix("WINEPREFIX", "/pfx");
    const PathCase cases[] = {
        {"C:/pack_2/pack_2.rar", "/pfx/dosdevices/c:/pack_2/pack_2.rar"},
        {"c:/pack_2", "/pfx/dosdevices/c:/pack_2"},
        {"D:/pack_2/", "/pfx/dosdevices/d:/pack_2/"},
        {"C:", "/pfx/dosdevices/c:"},
        {"C:/", "/pfx/dosdevices/c:"},
        {"Z://pack_2", "/pfx/dosdevices/z:/pack_2"}, // no absolute tail to escape the prefix
        {"C:\\pack_2\\pack_2.rar", "/pfx/dosdevices/c:/pack_2/pack_2.rar"},
        {"E:pack_2", "/pfx/dosdevices/e:/pack_2"},
        // Without a drive the form is kept.
        {"/pack_2", "/pack_2"},
        {"\\pack_2", "/pack_2"},
        {"", ""},
        {"pack_2/pack_2.rar", "pack_2/pack_2.rar"},
        {"C", "C"},
        {"1:/pack_2", "1:/pack_2"},
        {"::/pack_2", "::/pack_2"},
        {"/C:/pack_2", "/C:/pack_2"},
    };
    // The Windows form is printed on failure, as the line number is the same for each row.
    for (const auto& [windows, native] : cases)
        EXPECT_EQ(toNativePath(windows).string(), native) << windows;
}

TEST(PathsTest, ToNativePathReadsThePrefixOnEveryCall) {
    {
        // The inner scope ends before the second prefix is set. If the first value were cached,
        // the last check would get /first/dosdevices/c:/a.
        ScopedEnv prefix("WINEPREFIX", "/first");
        EXPECT_EQ(toNativePath("C:/a").string(), "/first/dosdevices/c:/a");
    }
    ScopedEnv prefix("WINEPREFIX", "/second");
    EXPECT_EQ(toNativePath("C:/a").string(), "/second/dosdevices/c:/a");
}

TEST(PathsTest, IsDirExistsOnlyForDirectories) {
    test::WinePrefix prefix;
    // The target is not created, so drive e has a link that leads nowhere, unlike drive q, which
    // has no link.
    prefix.addDrive('e', prefix.path() / "gone");
    const fs::path driveC = prefix.driveC();
    fs::create_directories(driveC / "pack_2");
    std::ofstream(driveC / "pack_2.rar") << "rar";
    fs::create_directory_symlink(driveC / "pack_2", driveC / "linked");
    // Creating a link does not need its target, so this one stays broken for the "C:/dangling"
    // case.
    fs::create_directory_symlink(driveC / "gone", driveC / "dangling");
    fs::create_symlink(driveC / "pack_2.rar", driveC / "linked.rar");

    ScopedEnv winePrefix("WINEPREFIX", prefix.str());
    const std::pair<std::string, bool> cases[] = {
        {"C:", true},
        {"c:/", true},
        {"C:/pack_2", true},
        {"C:\\pack_2\\", true},
        {"C:/linked", true},
        {(driveC / "pack_2").string(), true}, // no drive: taken as it stands
        {"C:/pack_2.rar", false},
        {"C:/pack_2.rar/", false},
        {"C:/linked.rar", false},
        {"C:/dangling", false},
        {"C:/missing", false},
        {"C:/missing/pack_2", false},
        {"E:", false},        // the drive's link leads nowhere
        {"Q:/pack_2", false}, // no such drive in the prefix
        {(driveC / "pack_2.rar").string(), false},
        {"", false},
        {"pack_2", false}, // relative: not under the working directory
    };
    for (const auto& [windows, exists] : cases)
        EXPECT_EQ(isDirExists(windows), exists) << windows;
}

} // namespace
} // namespace korvane
