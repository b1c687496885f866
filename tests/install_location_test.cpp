/*
 * Checks how an install picks its drive, names its folder and finds out how much of a package is
 * already there and how long the whole is. The drive choice is tested first on made-up disk lists
 * and then against real files, where a part record decides how many bytes of a file count. The
 * tests that touch files work in a temporary Wine prefix, with WINEPREFIX pointing to it before
 * the tested code runs, and translate drive paths through onDisk to look at the results. Lengths
 * come from a loopback server whose recorded requests are checked as well.
 */
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/package_bytes.hpp"
#include "support/test_server.hpp"
#include "support/wine_prefix.hpp"

#include "platform/paths.hpp"
#include "transfer/install_location.hpp"
#include "transfer/part_record.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>

#include <sys/stat.h>

namespace korvane {
namespace {

using test::ScopedEnv;

// The tests vary the free space alone; the size is simply its double. For 1ull << 63 the product
// wraps to 0, which is well defined for unsigned numbers.
storageInfo disk(const char* name, std::uint64_t freeSpace) {
    return storageInfo{.Name = name, .Size = freeSpace * 2, .FreeSpace = freeSpace};
}

// List order decides among the drives that fit: with a length of 100, D: with 300 free wins over
// the roomier E: with 900. The comparison is strict and signed, so 200 free is refused and 201
// accepted.
TEST(InstallLocation, ChoosesTheFirstDiskWithMoreThanTwiceTheLength) {
    const std::uint64_t huge = 1ull << 63; // reads as negative
    struct Case {
        const char* name;
        std::vector<storageInfo> disks;
        std::int64_t length;
        const char* expected;
    };
    // For a length of -1 the bound is -2, so even 0 bytes free is enough. INT64_MAX / 2 + 1 is
    // 2^62, whose double 2^63 is one past the signed maximum; wrapped to a negative bound it would
    // let any drive pass, so the expected answer is no drive.
    const Case cases[] = {
        {"first too small, second fits, later larger",
         {disk("C:", 100), disk("D:", 300), disk("E:", 900)},
         100,
         "D:"},
        {"exactly twice is not enough", {disk("C:", 200), disk("D:", 201)}, 100, "D:"},
        {"an empty drive never fits", {disk("A:", 0)}, 1, ""},
        {"nothing fits", {disk("C:", 10)}, 100, ""},
        {"no length: any disk above -2", {disk("A:", 0), disk("C:", 10)}, -1, "A:"},
        {"free space beyond 2^63 reads as negative",
         {disk("C:", huge), disk("D:", 1000)},
         100,
         "D:"},
        {"a length whose double overflows fits nowhere",
         {disk("C:", huge - 1)},
         INT64_MAX / 2 + 1,
         ""},
        {"no disks", {}, 100, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseDrive(c.disks, c.length), c.expected) << c.name;
}

TEST(InstallLocation, ThePackagesBytesOnADriveCountAsItsRoom) {
    struct Case {
        const char* name;
        std::vector<storageInfo> disks;
        // Runs parallel to disks: the entry at an index belongs to the drive at the same index.
        std::vector<std::int64_t> onDisk; // the package file's bytes on each drive
        std::int64_t length;
        const char* expected;
    };
    // A drive fits if its free space plus the file's bytes exceed twice the length, or if the file
    // is exactly the package's length. For a length of 100, 150 + 60 = 210 fits while 150 + 50 =
    // 200 does not. A file of 100 bytes fits with nothing free, but one of 150 is judged by the
    // sum: 0 + 150 fails and 60 + 150 passes. A length of 0 gains nothing from the equal-length
    // rule.
    const Case cases[] = {
        {"a partial package makes up what its drive lacks",
         {disk("C:", 150), disk("D:", 900)},
         {60, 0},
         100,
         "C:"},
        {"the package's bytes and the free space must still exceed twice the package",
         {disk("C:", 150), disk("D:", 900)},
         {50, 0},
         100,
         "D:"},
        {"the whole package on a full drive",
         {disk("C:", 0), disk("D:", 900)},
         {100, 0},
         100,
         "C:"},
        {"the whole package on a later drive",
         {disk("C:", 150), disk("D:", 0)},
         {0, 100},
         100,
         "D:"},
        {"a longer file is no whole package", {disk("C:", 0)}, {150}, 100, ""},
        {"but the room it takes is reused", {disk("C:", 60)}, {150}, 100, "C:"},
        {"the old rule for a drive without the package", {disk("C:", 201)}, {0}, 100, "C:"},
        {"an empty package is never whole", {disk("A:", 0)}, {0}, 0, ""},
        {"no length: the old rule", {disk("A:", 0)}, {5}, -1, "A:"},
        {"free space beyond 2^63 stays negative", {disk("C:", 1ull << 63)}, {99}, 100, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseDrive(c.disks, c.length, c.onDisk), c.expected) << c.name;
}

// A download over several connections that did not finish leaves a file as long as the
// package (its parts lie where they belong) of which only its record's ranges are the
// package's: the drive must still have room for the rest.
TEST(InstallLocation, AnUnfinishedSplitDownloadCountsOnlyTheBytesItsRecordHolds) {
    test::WinePrefix prefix;
    // Declared after the prefix because it takes its path, and therefore destroyed before it.
    ScopedEnv wine{"WINEPREFIX", prefix.str()};
    constexpr std::int64_t kLength = 100000;
    constexpr std::int64_t kDone = 1000;
    const std::string packagePath = "C:/pack_2/pack_2.rar";
    std::filesystem::create_directories(prefix.onDisk("C:/pack_2"));
    test::writeFile(prefix.onDisk(packagePath), test::packageBytes(kDone));
    // Growing the file fills it with zeros, so it has the package's full length while just its
    // first 1000 bytes are package content.
    std::filesystem::resize_file(prefix.onDisk(packagePath), kLength);
    RangeSet done;
    done.add({0, kDone});
    ASSERT_TRUE(writeParts(packagePath, done));

    // This overload is given the file name instead of byte counts and has to find the file on the
    // drives itself. C: offers 150000 + 1000 = 151000, short of the 200000 needed, so D: is
    // chosen; counting the file by its length would have picked C:.
    EXPECT_EQ(chooseDrive({disk("C:", 150000), disk("D:", 900000)}, kLength, "pack_2.rar"), "D:")
        << "a file of the package's length is not the whole package while its record says less";
    // 199001 free plus the 1000 recorded bytes make 200001, one more than twice the length.
    EXPECT_EQ(chooseDrive({disk("C:", 2 * kLength - kDone + 1)}, kLength, "pack_2.rar"), "C:")
        << "the bytes its record holds count as room";
    // With the record gone, the same file counts by its length alone, which equals the package's,
    // so C: is taken with no free space at all.
    ASSERT_TRUE(removeParts(packagePath));
    EXPECT_EQ(chooseDrive({disk("C:", 0)}, kLength, "pack_2.rar"), "C:")
        << "without a record the file is the package's";
}

TEST(InstallLocation, InstallFolderDropsOnlyTheLastExtension) {
    EXPECT_EQ(installFolderFor("D:", "pack_2.rar"), "D:/pack_2");
    EXPECT_EQ(installFolderFor("D:", "a.b.rar"), "D:/a.b");
    EXPECT_EQ(installFolderFor("D:", "pack"), "D:/pack");
    // An empty drive, which is what chooseDrive returns when nothing fits, gives a path that
    // starts at the slash.
    EXPECT_EQ(installFolderFor("", "pack_2.rar"), "/pack_2");
}

// Members are initialised in the order they are declared: the prefix has to exist before
// WINEPREFIX is set from it. SetUp then publishes the package under the path that url() hands out.
class InitFileSizeTest : public ::testing::Test {
  protected:
    test::WinePrefix prefix;
    ScopedEnv wine{"WINEPREFIX", prefix.str()};
    test::TestServer server;
    const std::string package = test::packageBytes(100000);
    std::string url() const { return server.url("/fullclient/korvanecn/pack_2.rar"); }
    void SetUp() override { server.servePackage("/fullclient/korvanecn/pack_2.rar", package); }
    // The host's view of the folder that the tests pass to the probe as C:/pack_2.
    std::filesystem::path installed() const { return prefix.onDisk("C:/pack_2"); }
};

TEST_F(InitFileSizeTest, FirstRunCreatesAnEnterableFolderAndAnEmptyFile) {
    auto sizes = getInitFileSize(url(), "C:/pack_2");
    ASSERT_TRUE(sizes) << sizes.error().message;
    EXPECT_EQ(sizes->localSize, 0);
    EXPECT_EQ(sizes->packageLength, 100000);
    EXPECT_EQ(std::filesystem::file_size(installed() / "pack_2.rar"), 0u);
    // The struct keyword is needed because stat is also the name of a function.
    struct stat info {};
    ASSERT_EQ(::stat(installed().c_str(), &info), 0);
    // The mask leaves out the group and other bits, which depend on the umask of whoever runs the
    // tests.
    EXPECT_EQ(info.st_mode & 0700, 0700u) << "the owner must be able to enter the folder";
}

TEST_F(InitFileSizeTest, PartialFileIsMeasuredAndKept) {
    std::filesystem::create_directory(installed());
    test::writeFile(installed() / "pack_2.rar", package.substr(0, 4321));
    auto sizes = getInitFileSize(url(), "C:/pack_2");
    ASSERT_TRUE(sizes) << sizes.error().message;
    EXPECT_EQ(sizes->localSize, 4321);
    EXPECT_EQ(sizes->packageLength, 100000);
    // Guards against opening the file in a way that truncates it: the bytes counted above are what
    // a resumed download continues from.
    EXPECT_EQ(test::readFile(installed() / "pack_2.rar"), package.substr(0, 4321));
}

// What the probe cannot go on from: its error says what failed on which file or address
// (the launcher ends with it as the fatal line).
TEST_F(InitFileSizeTest, FailuresSayWhatAndWhere) {
    // Outlives the server that made it. Once the inner block ends the server is destroyed, and the
    // address leads to a port where it no longer answers.
    std::string gone;
    {
        test::TestServer stopped;
        gone = stopped.url("/fullclient/korvanecn/pack_2.rar");
    }
    test::writeFile(prefix.path() / "drive_c" / "blocked", "a file where a folder should be");
    struct Case {
        const char* name;
        std::string url;
        const char* folder;
        std::regex message;
    };
    // The first two messages carry both errors, that of opening the file and, in parentheses, that
    // of creating the folder before it. The last leaves the port and the network error's wording
    // open.
    const Case cases[] = {
        {"folder that is a file", url(), "C:/blocked",
         std::regex("open C:/blocked/pack_2.rar: Not a directory \\(mkdir C:/blocked: File "
                    "exists\\)")},
        {"missing drive", url(), "Q:/pack_2",
         std::regex("open Q:/pack_2/pack_2.rar: No such file or directory \\(mkdir Q:/pack_2: "
                    "No such file or directory\\)")},
        {"failed length request", gone, "C:/pack_2",
         std::regex("Get \"http://127.0.0.1:[0-9]+/fullclient/korvanecn/pack_2.rar\": .*")},
    };
    for (const Case& c : cases) {
        auto sizes = getInitFileSize(c.url, c.folder);
        ASSERT_FALSE(sizes) << c.name;
        // regex_match has to cover the entire message, so text before or after the pattern fails
        // too.
        EXPECT_TRUE(std::regex_match(sizes.error().message, c.message))
            << c.name << ": " << sizes.error().message;
    }
}

// The player's stop while the server stays silent on the length: the probe ends there with
// ECANCELED (which the install takes for a stop, not a fault), and the package file it
// opened keeps what it held.
TEST_F(InitFileSizeTest, StopWhileTheLengthIsAwaitedEndsTheProbe) {
    std::filesystem::create_directory(installed());
    test::writeFile(installed() / "pack_2.rar", package.substr(0, 4321));
    server.holdAnswers("/fullclient/korvanecn/pack_2.rar", 1, std::chrono::seconds(30));
    // The stop turns true once the server has seen a request, so it arrives during the wait for
    // the answer and not before the request was made.
    auto sizes = getInitFileSize(url(), "C:/pack_2", [this] { return !server.requests().empty(); });
    ASSERT_FALSE(sizes);
    EXPECT_EQ(sizes.error().code, ECANCELED) << sizes.error().message;
    EXPECT_EQ(test::readFile(installed() / "pack_2.rar"), package.substr(0, 4321));
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

// The length probe asks for the first byte alone and reads the whole length from the
// answer's range; servers that answer otherwise still give their length, and none of them
// sends the package for it.
TEST(LengthProbe, AsksForOneByteAndReadsTheWholeLength) {
    struct Case {
        const char* name;
        test::PackageOptions options;
        std::vector<std::string> methods; // the requests the probe makes
    };
    // The total normally stands behind the slash of Content-Range. An answer that ignores the
    // range describes the whole package, so its own length serves. With "*" for the total the
    // first answer does not tell, and a HEAD request follows.
    const Case cases[] = {
        {"honours the range", {}, {"GET"}},
        {"ignores the range", {.honourRange = false}, {"GET"}},
        {"range without a total", {.contentRangeOverride = "bytes 0-0/*"}, {"GET", "HEAD"}},
    };
    for (const Case& c : cases) {
        // A new server for each case, so the recorded requests belong to that case alone.
        test::TestServer server;
        const std::string package = test::packageBytes(3 * 1024 * 1024);
        server.servePackage("/pack_2.rar", package, c.options);
        auto length = probePackageLength(server.url("/pack_2.rar"));
        ASSERT_TRUE(length) << c.name << ": " << length.error().message;
        EXPECT_EQ(*length, static_cast<std::int64_t>(package.size())) << c.name;
        std::vector<std::string> methods;
        for (const auto& request : server.requests())
            methods.push_back(request.method);
        EXPECT_EQ(methods, c.methods) << c.name;
        // Looks at the first request only; what a following HEAD carries is not checked.
        EXPECT_EQ(server.requests().front().headers["range"], "bytes=0-0") << c.name;
    }
}

} // namespace
} // namespace korvane
