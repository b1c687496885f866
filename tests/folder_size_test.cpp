#include "support/environment.hpp"
#include "support/install_folder.hpp"
#include "support/wine_prefix.hpp"

#include "finish/folder_size.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// What the file system reports for the entry itself, links not followed.
std::int64_t ownSize(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_size;
}

void writeBytes(const fs::path& path, std::size_t count) {
    std::ofstream(path, std::ios::binary) << std::string(count, 'x');
}

class FolderSizeTest : public testing::Test, protected test::InstallFolder {};

TEST_F(FolderSizeTest, CountsFilesAndFoldersLeavingOutThePackage) {
    const fs::path root = install();
    writeBytes(root / "pack_2.rar", 500000);
    writeBytes(root / "a.txt", 10);
    fs::create_directories(root / "data" / "maps");
    writeBytes(root / "data" / "maps" / "b.bin", 1000);
    writeBytes(root / "data" / "PACK_2.RAR", 7); // another name: the match is exact
    // An entry named like the package deeper down is left out too, a folder as well as a
    // file, but what lies in such a folder counts.
    writeBytes(root / "data" / "pack_2.rar", 300);
    fs::create_directory(root / "data" / "maps" / "pack_2.rar");
    writeBytes(root / "data" / "maps" / "pack_2.rar" / "c.txt", 20);
    // A link counts its own size (the length of its target), not what it points to.
    fs::create_symlink(root / "pack_2.rar", root / "link.rar");
    fs::create_directory_symlink(temp_.path(), root / "loop");

    const std::int64_t expected = ownSize(root) + 10 + ownSize(root / "data") +
                                  ownSize(root / "data" / "maps") + 1000 + 7 + 20 +
                                  ownSize(root / "link.rar") + ownSize(root / "loop");

    EXPECT_EQ(folderSize(root.string(), "pack_2.rar"), expected);
    EXPECT_EQ(ownSize(root / "link.rar"),
              static_cast<std::int64_t>((root / "pack_2.rar").string().size()));
}

TEST_F(FolderSizeTest, TakesTheFolderInItsWindowsFormAndAsGiven) {
    const test::WinePrefix prefix(temp_.path() / "prefix");
    const fs::path folder = prefix.onDisk("C:/pack_2");
    fs::create_directories(folder / "bin");
    writeBytes(folder / "bin" / "game.exe", 4242);
    writeBytes(folder / "pack_2.rar", 99999);
    const std::int64_t expected = ownSize(folder) + ownSize(folder / "bin") + 4242;
    test::ScopedEnv winePrefix("WINEPREFIX", prefix.str());

    const std::pair<std::string, std::int64_t> cases[] = {
        {"C:/pack_2", expected},
        {"C:\\pack_2\\", expected},
        {folder.string() + "/", expected},
        {"C:/pack_2/pack_2.rar", 0},      // the package alone is left out
        {"C:/pack_2/bin/game.exe", 4242}, // a file is its own size
        {"C:/missing", 0},                // nothing there, nothing counted
        {"Q:/pack_2", 0},                 // no such drive
        {"", 0},
    };
    for (const auto& [path, size] : cases)
        EXPECT_EQ(folderSize(path, "pack_2.rar"), size) << path;
}

TEST_F(FolderSizeTest, AFolderNamedLikeThePackageStillHasItsContentsCounted) {
    const fs::path root = temp_.path() / "pack_2.rar";
    fs::create_directory(root);
    writeBytes(root / "a.txt", 33);
    EXPECT_EQ(folderSize(root.string(), "pack_2.rar"), 33);
}

// Root lists any folder, so as root the walk runs in a child that has become nobody.
std::int64_t folderSizeUnprivileged(const fs::path& folder, const char* packName) {
    if (::geteuid() != 0)
        return folderSize(folder.string(), packName);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        std::int64_t size = -1;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0)
            size = folderSize(folder.string(), packName);
        const bool written = ::write(pipeEnds[1], &size, sizeof size) == sizeof size;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::int64_t size = -1;
    if (child < 0 || ::read(pipeEnds[0], &size, sizeof size) != sizeof size)
        size = -1;
    ::close(pipeEnds[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return size;
}

TEST_F(FolderSizeTest, WhatCantBeReadIsPassedOver) {
    const fs::path root = install();
    const fs::path locked = root / "locked";
    fs::create_directories(locked / "inner");
    writeBytes(locked / "hidden.bin", 5000);
    writeBytes(root / "a.txt", 10);
    // The child must be able to reach the install folder.
    fs::permissions(temp_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const std::int64_t expected = ownSize(root) + ownSize(locked) + 10;
    fs::permissions(locked, fs::perms::none);

    EXPECT_EQ(folderSizeUnprivileged(root, "pack_2.rar"), expected);
    // A folder that can't even be examined counts nothing.
    EXPECT_EQ(folderSizeUnprivileged(locked / "inner", "pack_2.rar"), 0);

    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(FolderSizeTest, WalksTreesDeeperThanTheOpenFileLimit) {
    // A walk that kept a folder open per level would lose the bottom of the tree.
    fs::path deepest = install();
    std::int64_t expected = ownSize(install());
    for (int level = 0; level < 200; ++level) {
        deepest /= "d";
        fs::create_directory(deepest);
        expected += ownSize(deepest);
    }
    writeBytes(deepest / "bottom.bin", 77);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
    rlimit lowered = previous;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const std::int64_t size = folderSize(install().string(), "pack_2.rar");

    ::setrlimit(RLIMIT_NOFILE, &previous);
    EXPECT_EQ(size, expected + 77);
}

} // namespace
} // namespace korvane
