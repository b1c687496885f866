/*
 * Packs small RAR archives, extracts them into a temporary install folder and compares the
 * resulting tree, bytes, modes and errors with what is expected. In the parameterised fixtures,
 * the package is written into the install folder itself, so it appears in the listings and has to
 * survive the extraction. Failure tests usually put a good entry before the bad one and another
 * after it: the first stays, the last must never appear. They also tell the error kinds apart:
 * refused for a broken rule, damagedPackage for bad bytes, disk for a read fault. Umask, working
 * folder and WINEPREFIX are process-wide, so tests that change them restore them.
 */
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/install_folder.hpp"
#include "support/rar_writer.hpp"
#include "support/wine_prefix.hpp"

#include "finish/extract_archive.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <set>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::RarEntry;
using test::RarEntryKind;
using test::RarFormat;

using test::readFile;
using test::writeFile;

// Bytes that differ from position to position, so that a misplaced block shows.
std::string patterned(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps, so the same seed gives the same bytes on each run and a failure
    // can be repeated.
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly: its
        // lowest byte has a period of at most 256, and a block shifted by a multiple of that would
        // go unnoticed.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Everything below root, as "path" for files, "path/" for folders, "path -> target"
// for links.
std::set<std::string> listTree(const fs::path& root) {
    // A set makes the comparison independent of the order in which the file system lists its
    // entries.
    std::set<std::string> found;
    // The iterator does not descend into links to folders by default, so a link such as "sub/self
    // -> ." cannot send it round in circles.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string name = item.path().lexically_relative(root).string();
        // Links have to be tested first: is_directory() follows them, and a link to a folder would
        // be listed as that folder.
        if (item.is_symlink())
            name += " -> " + fs::read_symlink(item.path()).string();
        else if (item.is_directory())
            name += "/";
        found.insert(name);
    }
    return found;
}

// An install folder with the package lying in it, as the launcher has it after the
// download. The temporary folder around it stands for "outside".
class ExtractTest : public testing::TestWithParam<RarFormat>, protected test::InstallFolder {
  protected:
    // A sibling of the install folder, so an entry "../outside/x" would really land in it. Tests
    // check that it stays empty or unchanged.
    void SetUp() override { fs::create_directory(outside()); }
    fs::path outside() const { return temp_.path() / "outside"; }
    RarFormat format() const { return GetParam(); }

    // Replaces the package from an earlier call and leaves the rest of the install folder alone,
    // so a test can extract several packages one over another. The install folder must exist. A
    // failed ASSERT here marks the test as failed but returns from this helper only.
    void pack(const std::vector<RarEntry>& entries, test::RarOptions options = {}) {
        ASSERT_TRUE(test::writeRarFile(package(), format(), entries, options));
    }
    ErrorOr<void> extract() { return extractArchive(package(), install().string()); }
    std::string errorOf(const ErrorOr<void>& result) {
        return result ? std::string("(no error)") : result.error().message;
    }
};

TEST_P(ExtractTest, UnpacksEveryEntryAtItsStoredPath) {
    const std::vector<RarEntry> entries = {
        {"data", "", RarEntryKind::directory},
        {"data/maps", "", RarEntryKind::directory},
        // Larger than a read block, so that it arrives in several pieces.
        {"data/maps/a.bin", patterned(3 * 1024 * 1024 + 17, 1)},
        {"data/maps/b.bin", patterned(4096, 2)},
        {"readme.txt", "hello\r\n"},
        {"empty.txt", ""},
        {"deep/er/x.txt", "no folder entries for these"},
        {"地图/说明.txt", "名字在 UTF-8"},
        {"empty folder", "", RarEntryKind::directory},
    };
    pack(entries);

    // The message is evaluated only when the assertion fails. The second extraction therefore does
    // not normally run, and when it does, the text printed is from that second attempt.
    ASSERT_TRUE(extract()) << errorOf(extract());

    EXPECT_EQ(
        listTree(install()),
        (std::set<std::string>{"pack_2.rar", "data/", "data/maps/", "data/maps/a.bin",
                               "data/maps/b.bin", "readme.txt", "empty.txt", "deep/", "deep/er/",
                               "deep/er/x.txt", "地图/", "地图/说明.txt", "empty folder/"}));
    // Folders have no bytes to compare; the listing above has already shown them, along with
    // "deep/" and "地图/", which no entry of their own asked for.
    for (const RarEntry& entry : entries) {
        if (entry.kind == RarEntryKind::file) {
            EXPECT_EQ(readFile(install() / entry.path), entry.data) << entry.path;
        }
    }
    EXPECT_TRUE(fs::is_empty(outside()));
}

TEST_P(ExtractTest, ReachesTheDestinationThroughTheWineDrive) {
    // The drive is a link in the prefix; only links inside the destination are refused.
    const test::WinePrefix prefix(temp_.path() / "prefix");
    fs::create_directories(prefix.onDisk("C:/pack_2"));
    test::ScopedEnv winePrefix("WINEPREFIX", prefix.str());
    // The package is written by its real path on disk but extracted by its Windows path below, so
    // both arguments must be resolved through the prefix to find it.
    ASSERT_TRUE(test::writeRarFile(prefix.onDisk("C:/pack_2/pack_2.rar").string(), format(),
                                   {{"bin/game.exe", "MZ"}}));

    ASSERT_TRUE(extractArchive("C:/pack_2/pack_2.rar", "C:/pack_2"))
        << errorOf(extractArchive("C:/pack_2/pack_2.rar", "C:/pack_2"));

    EXPECT_EQ(readFile(prefix.onDisk("C:/pack_2/bin/game.exe")), "MZ");
}

TEST_P(ExtractTest, LeavesTheCallersWorkingFolderAlone) {
    pack({{"bin/game.exe", "MZ"}});
    const fs::path before = fs::current_path();
    // From here "pack_2" names the install folder and "pack_2/pack_2.rar" the package in it. Were
    // the extraction to enter the destination before opening the package, the second path would no
    // longer lead to it.
    fs::current_path(temp_.path());

    // Relative paths mean the caller's working folder, before and after.
    const ErrorOr<void> result = extractArchive("pack_2/pack_2.rar", "pack_2");
    const fs::path after = fs::current_path();
    // Restored before the assertions, since a failed ASSERT returns at once and would leave the
    // following tests in a folder that is about to be removed.
    fs::current_path(before);

    ASSERT_TRUE(result) << errorOf(result);
    EXPECT_EQ(after, temp_.path());
    EXPECT_EQ(readFile(install() / "bin" / "game.exe"), "MZ");
}

TEST_P(ExtractTest, ReplacesWhatAnEarlierInstallLeft) {
    fs::create_directory(install() / "data");
    // Longer than the new "new", so a file overwritten without being cut to length would keep a
    // visible tail.
    writeFile(install() / "data" / "a.bin", "an older and much longer content");
    writeFile(install() / "keep.txt", "not in the package");
    // An ordinary user cannot open a read-only file for writing. Removing it takes write
    // permission on the folder instead, so replacing the file works where overwriting it would
    // fail.
    fs::permissions(install() / "data" / "a.bin", fs::perms::owner_read);
    // The folder entry comes after its file here, and must accept the existing folder without
    // emptying it.
    pack({{"data/a.bin", "new"}, {"data", "", RarEntryKind::directory}});

    ASSERT_TRUE(extract()) << errorOf(extract());

    EXPECT_EQ(readFile(install() / "data" / "a.bin"), "new");
    EXPECT_EQ(readFile(install() / "keep.txt"), "not in the package");
}

TEST_P(ExtractTest, KeepsModeBitsButNoSetIdBits) {
    // Fixes the umask so that the expected modes do not depend on the environment of the test run.
    const mode_t previous = ::umask(022);
    pack({{"run.sh", "#!/bin/sh\n", RarEntryKind::file, 04755},
          {"group.sh", "#!/bin/sh\n", RarEntryKind::file, 02775},
          {"secret.cfg", "key", RarEntryKind::file, 0600},
          {"shared", "", RarEntryKind::directory, 01777},
          {"windows.dat", "packed on Windows"}});

    const ErrorOr<void> result = extract();
    ::umask(previous);
    ASSERT_TRUE(result) << errorOf(result);

    // Set-id and sticky bits go first, then the umask: 02775 becomes 0775 and then 0755, 01777
    // becomes 0777 and then 0755. 0600 has no bit in common with 022 and stays as it is.
    const std::pair<const char*, mode_t> cases[] = {
        {"run.sh", 0755}, {"group.sh", 0755}, {"secret.cfg", 0600}, {"shared", 0755}};
    for (const auto& [name, mode] : cases) {
        struct stat info {};
        ASSERT_EQ(::stat((install() / name).c_str(), &info), 0) << name;
        // The mask 07777 keeps the set-id and sticky bits in the comparison, so one left over
        // makes it fail, and drops only the file type.
        EXPECT_EQ(info.st_mode & 07777, mode) << name;
    }
    struct stat info {};
    ASSERT_EQ(::stat((install() / "windows.dat").c_str(), &info), 0);
    // This entry was packed without a mode of its own, so no exact value is expected, only that
    // neither set-id bit is on and the owner can read it.
    EXPECT_EQ(info.st_mode & 06000, 0u);
    EXPECT_TRUE(info.st_mode & S_IRUSR);
}

TEST_P(ExtractTest, MissingDestinationIsAnErrorAndNothingIsCreated) {
    pack({{"a.txt", "a"}});
    const fs::path gone = temp_.path() / "gone";

    const ErrorOr<void> result = extractArchive(package(), gone.string());

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("does not exist"), std::string::npos)
        << result.error().message;
    EXPECT_FALSE(fs::exists(gone));
    // The destination is missing, but the package's own folder exists; nothing may be unpacked
    // beside the package instead.
    EXPECT_EQ(listTree(install()), std::set<std::string>{"pack_2.rar"});
}

struct HostileCase {
    const char* path;
    const char* why; // part of the error text
};

TEST_P(ExtractTest, RefusesEntriesThatLandOutsideTheDestination) {
    // The case table keeps only a pointer into this string, so it has to live as long as the
    // table.
    const std::string outsideFile = (outside() / "evil.txt").string();
    const HostileCase cases[] = {
        {"../evil.txt", "\"..\""},
        {"data/../../evil.txt", "\"..\""},
        {"..\\evil.txt", "\"..\""},
        {outsideFile.c_str(), "absolute"},
        {"C:/evil.txt", "absolute"},
        {"c:evil.txt", "absolute"},
        {"\\\\server\\share\\evil.txt", "absolute"},
    };
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        // Starts each case with an empty folder, so that the exact listing at the end shows this
        // case's files alone.
        fs::remove_all(install());
        fs::create_directory(install());
        pack({{"first.txt", "1"}, {path, "evil"}, {"after.txt", "2"}});

        const ErrorOr<void> result = extract();

        ASSERT_FALSE(result);
        const std::string& message = result.error().message;
        // The seven paths have only this tail in common. The closing quote makes sure the name is
        // quoted to its end.
        EXPECT_NE(message.find("evil.txt\""), std::string::npos) << message;
        EXPECT_NE(message.find(why), std::string::npos) << message;
        EXPECT_TRUE(result.error().is(ErrorKind::refused)) << "a rule, not damage";
        // What came before stays, nothing after it is written, nothing lands outside.
        EXPECT_EQ(listTree(install()), (std::set<std::string>{"pack_2.rar", "first.txt"}));
        EXPECT_TRUE(fs::is_empty(outside()));
    }
}

TEST_P(ExtractTest, RefusesToWriteThroughALinkThatLeadsOut) {
    // No entry for "saves" is in the package, so nothing replaces the link and the path through it
    // is refused. With a folder entry of that name the link would be replaced first, as the disk
    // tests show.
    fs::create_directory_symlink(outside(), install() / "saves");
    pack({{"first.txt", "1"}, {"saves/evil.txt", "evil"}, {"after.txt", "2"}});

    const ErrorOr<void> result = extract();

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("\"saves/evil.txt\""), std::string::npos)
        << result.error().message;
    EXPECT_TRUE(fs::is_empty(outside()));
    EXPECT_FALSE(fs::exists(install() / "after.txt"));
}

TEST_P(ExtractTest, ReplacesALinkInTheWayInsteadOfWritingThroughIt) {
    writeFile(outside() / "target.txt", "must stay");
    // Here the link is the last part of the entry's path, not a folder on the way to it, so it is
    // removed and a plain file takes its place.
    fs::create_symlink(outside() / "target.txt", install() / "readme.txt");
    pack({{"readme.txt", "from the package"}});

    ASSERT_TRUE(extract()) << errorOf(extract());

    EXPECT_FALSE(fs::is_symlink(install() / "readme.txt"));
    EXPECT_EQ(readFile(install() / "readme.txt"), "from the package");
    EXPECT_EQ(readFile(outside() / "target.txt"), "must stay");
}

TEST_P(ExtractTest, CreatesLinksThatStayInside) {
    // "sub" has no entry, so making a link creates its parent folder just as writing a file does.
    // "../readme.txt" climbs from sub to the destination and no further.
    pack({{"readme.txt", "text"},
          {"link.txt", "readme.txt", RarEntryKind::symlink},
          {"sub/up.txt", "../readme.txt", RarEntryKind::symlink},
          {"sub/self", ".", RarEntryKind::symlink}});

    ASSERT_TRUE(extract()) << errorOf(extract());

    EXPECT_EQ(listTree(install()),
              (std::set<std::string>{"pack_2.rar", "readme.txt", "link.txt -> readme.txt", "sub/",
                                     "sub/up.txt -> ../readme.txt", "sub/self -> ."}));
    // Reading through the link shows that its target was stored as a path relative to the link's
    // own folder.
    EXPECT_EQ(readFile(install() / "sub" / "up.txt"), "text");
}

TEST_P(ExtractTest, RefusesLinksThatLeadOut) {
    // The link lies at the top of the destination, so a single ".." is already outside. In
    // "sub/../../outside" the first ".." only undoes "sub" and the second one leaves.
    const char* targets[] = {"..", "../outside/evil.txt", "sub/../../outside", "/etc/passwd",
                             "C:/windows", "a/../..",
                             // Climbing after descending could pass through a link that
                             // already climbs: sub/up -> .., then x -> sub/up/..
                             "sub/up/.."};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        fs::remove_all(install());
        fs::create_directory(install());
        pack({{"first.txt", "1"}, {"evil", target, RarEntryKind::symlink}});

        const ErrorOr<void> result = extract();

        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find("\"evil\""), std::string::npos)
            << result.error().message;
        // symlink_status looks at the link itself. A plain exists(path) follows it and would
        // report false for a link with no target, such as one to "../outside/evil.txt", although
        // the link had been made.
        EXPECT_FALSE(fs::exists(fs::symlink_status(install() / "evil")));
    }
}

TEST_P(ExtractTest, RefusesAnEntryThatWouldOverwriteThePackage) {
    pack({{"first.txt", "1"}, {"pack_2.rar", "not the package"}, {"after.txt", "2"}});
    // The package is still being read when this entry's turn comes, so it is compared byte for
    // byte afterwards: being refused is not enough if the file was cut short first.
    const std::string before = readFile(package());

    const ErrorOr<void> result = extract();

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("\"pack_2.rar\""), std::string::npos)
        << result.error().message;
    EXPECT_NE(result.error().message.find("would overwrite the package"), std::string::npos)
        << result.error().message;
    EXPECT_EQ(readFile(package()), before);
    EXPECT_FALSE(fs::exists(install() / "after.txt"));
}

// The launcher appends to shortcut.bat after the extraction; one in the package is the
// start of that file, as on Windows.
TEST_P(ExtractTest, KeepsAShortcutScriptEntry) {
    pack({{"shortcut.bat", "@echo off\r\nexit\r\n"}});

    ASSERT_TRUE(extract()) << errorOf(extract());

    // Compared with its CRLF line ends, so any conversion of the text would show.
    EXPECT_EQ(readFile(install() / "shortcut.bat"), "@echo off\r\nexit\r\n");
}

TEST_P(ExtractTest, DamagedHeaderIsAnError) {
    pack({{"a.txt", "aaa"},
          {.path = "b.txt", .data = "bbb", .damagedHeader = true},
          {"c.txt", "c"}});

    const ErrorOr<void> result = extract();

    // Nothing is read on from a header that does not match its CRC: the error names the
    // entry before it, and the damaged one as its header has it.
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("after \"a.txt\""), std::string::npos)
        << result.error().message;
    EXPECT_NE(result.error().message.find("the header of \"b.txt\", whose CRC does not match"),
              std::string::npos)
        << result.error().message;
    EXPECT_TRUE(result.error().is(ErrorKind::damagedPackage));
    // The good entry before the damage stays. Neither the damaged one nor the intact one after it
    // reaches the disk.
    EXPECT_EQ(listTree(install()), (std::set<std::string>{"pack_2.rar", "a.txt"}));
}

// libarchive 3.6 reads past the data CRC of stored entries and the encryption records of
// RAR 5 entries; the extraction checks both against the package's own headers.
TEST_P(ExtractTest, DamagedDataIsAnErrorNamingTheEntry) {
    const std::string big = patterned(3 * 1024 * 1024 + 5, 4); // several read blocks
    // Built in memory, as a byte is to be changed before the package is written to disk.
    std::string flippedByte =
        test::writeRar(format(), {{"a.txt", "aaa"}, {"maps/big.bin", big}, {"c.txt", "ccc"}});
    // The writer stores the data uncompressed, so it can be found in the archive as it is. One bit
    // changes 2 MiB into it, well after the first pieces have been written out, while the headers
    // stay intact and only the data's CRC can reveal it.
    flippedByte[flippedByte.find(big) + 2 * 1024 * 1024] ^= 0x10;
    // The first case has wrong data under a right CRC, the second right data under a wrong CRC.
    // Both must give the same kind of error.
    const std::pair<const char*, std::string> cases[] = {
        {"maps/big.bin", flippedByte},
        {"b.txt", test::writeRar(format(), {{"a.txt", "aaa"},
                                            {.path = "b.txt", .data = "bbb", .damagedCrc = true},
                                            {"c.txt", "ccc"}})},
    };
    for (const auto& [damaged, package] : cases) {
        SCOPED_TRACE(damaged);
        fs::remove_all(install());
        fs::create_directory(install());
        // The loop's own variable package hides the fixture's method of that name, hence this->.
        writeFile(this->package(), package);

        const ErrorOr<void> result = extract();

        ASSERT_FALSE(result);
        const std::string& message = result.error().message;
        EXPECT_NE(message.find("\"" + std::string(damaged) + "\""), std::string::npos) << message;
        EXPECT_NE(message.find("CRC mismatch"), std::string::npos) << message;
        EXPECT_TRUE(result.error().is(ErrorKind::damagedPackage));
        EXPECT_EQ(readFile(install() / "a.txt"), "aaa");
        EXPECT_FALSE(fs::exists(install() / "c.txt"));
    }

    // An undamaged package extracts over what the failed one left.
    pack({{"a.txt", "aaa"}, {"b.txt", "bbb"}, {"c.txt", "ccc"}});
    ASSERT_TRUE(extract()) << errorOf(extract());
    EXPECT_EQ(readFile(install() / "b.txt"), "bbb");
    EXPECT_EQ(readFile(install() / "c.txt"), "ccc");
}

TEST_P(ExtractTest, EncryptedEntryIsAnError) {
    pack({{"a.txt", "aaa"}, {.path = "b.txt", .data = "bbb", .encrypted = true}, {"c.txt", "c"}});

    const ErrorOr<void> result = extract();

    ASSERT_FALSE(result);
    const std::string& message = result.error().message;
    EXPECT_NE(message.find("\"b.txt\""), std::string::npos) << message;
    EXPECT_NE(message.find("encrypted entries are not supported"), std::string::npos) << message;
    // Downloading the same package again would not help, so this must not be reported as damage.
    EXPECT_TRUE(result.error().is(ErrorKind::refused)) << "the package is as published";
    EXPECT_EQ(listTree(install()), (std::set<std::string>{"pack_2.rar", "a.txt"}));
}

TEST_P(ExtractTest, CutShortArchiveIsAnError) {
    const std::string whole =
        test::writeRar(format(), {{"a.txt", "aaa"}, {"b.bin", patterned(100000, 3)}});
    // The last entry has 100000 bytes of data and little follows it, so the cut falls near the
    // middle of that data and the headers are all whole.
    writeFile(package(), whole.substr(0, whole.size() - 50000));

    const ErrorOr<void> result = extract();

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("\"b.bin\""), std::string::npos)
        << result.error().message;
    EXPECT_TRUE(result.error().is(ErrorKind::damagedPackage)) << result.error().message;
}

TEST_P(ExtractTest, ArchiveCutRightAfterAnEntry) {
    const std::string whole = test::writeRar(format(), {{"a.txt", "aaa"}, {"b.txt", "bbb"}});
    // Sizes of the end block as the test writer makes it in each format. Cutting exactly that much
    // leaves b.txt complete; one byte more would turn this into the case of cut data.
    const std::size_t endBlock = format() == RarFormat::rar4 ? 7 : 8;
    writeFile(package(), whole.substr(0, whole.size() - endBlock));

    const ErrorOr<void> result = extract();

    // Every entry is whole. A RAR 5 archive must end with its end block, so one without
    // is cut short; old RAR 4 packers wrote none, so there it cannot show.
    EXPECT_EQ(readFile(install() / "b.txt"), "bbb");
    if (format() == RarFormat::rar4) {
        EXPECT_TRUE(result) << errorOf(result);
    } else {
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find("end-of-archive"), std::string::npos)
            << result.error().message;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ExtractTest, testing::Values(RarFormat::rar4, RarFormat::rar5),
                         [](const auto& info) { return test::formatName(info.param); });

// RAR 4 has no hard links: these run on RAR 5 alone.
class ExtractHardLinkTest : public ExtractTest {};

// gtest ties a test to the fixture it names, so the tests of ExtractTest are not run again for
// this derived class.
TEST_P(ExtractHardLinkTest, HardLinksStayInside) {
    pack({{"readme.txt", "text"}, {"copy.txt", "readme.txt", RarEntryKind::hardlink}});
    ASSERT_TRUE(extract()) << errorOf(extract());
    // equivalent() is true only for two names of the same file on disk, so a copy with equal bytes
    // would not pass.
    EXPECT_TRUE(fs::equivalent(install() / "readme.txt", install() / "copy.txt"));

    writeFile(outside() / "target.txt", "must stay");
    fs::create_directory_symlink(outside(), install() / "saves");
    const std::string outsideFile = (outside() / "target.txt").string();
    // One target climbs out, one is absolute, and the third looks like a path inside but goes
    // through the link "saves". The last can only be caught by looking at the disk, not at the
    // name.
    for (const char* target : {"../outside/target.txt", outsideFile.c_str(), "saves/target.txt"}) {
        SCOPED_TRACE(target);
        pack({{"evil", target, RarEntryKind::hardlink}});

        const ErrorOr<void> result = extract();

        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find("\"evil\""), std::string::npos)
            << result.error().message;
        EXPECT_FALSE(fs::exists(fs::symlink_status(install() / "evil")));
        // A new name for the outside file would raise this count wherever it had been put.
        EXPECT_EQ(fs::hard_link_count(outside() / "target.txt"), 1u);
    }
}

// A file stored as a reference to an identical earlier one becomes a copy of that file's
// bytes; a reference to anything but a file extracted before it is refused, and nothing
// outside the destination is ever read for it.
TEST_P(ExtractHardLinkTest, FileReferencesBecomeCopiesOfEarlierFiles) {
    // For this kind of entry data holds the name of the file referred to, and size is what the
    // header claims for the copy.
    auto copyOf = [](std::string path, std::string target, std::uint64_t size) {
        return RarEntry{.path = std::move(path),
                        .data = std::move(target),
                        .kind = RarEntryKind::fileCopy,
                        .declaredSize = size};
    };
    // WinRAR 5.0 kept the name with Windows' separators.
    pack({{"data/readme.txt", "text"},
          copyOf("copy.txt", "data/readme.txt", 4),
          copyOf("windows copy.txt", "data\\readme.txt", 4)});
    ASSERT_TRUE(extract()) << errorOf(extract());
    EXPECT_EQ(readFile(install() / "copy.txt"), "text");
    EXPECT_EQ(readFile(install() / "windows copy.txt"), "text");
    // Unlike a hard link, the copy is a file of its own: a later change to one does not touch the
    // other.
    EXPECT_FALSE(fs::equivalent(install() / "data" / "readme.txt", install() / "copy.txt"));

    writeFile(outside() / "target.txt", "must stay");
    fs::create_directory_symlink(outside(), install() / "saves");
    const std::string outsideFile = (outside() / "target.txt").string();
    // The size 9 is the length of "must stay", the content of the file outside. With the size
    // right, only the rule about the target is left to refuse these entries.
    const std::vector<std::vector<RarEntry>> refused = {
        {copyOf("evil", "missing.txt", 4)},
        {copyOf("evil", "../outside/target.txt", 9)},
        {copyOf("evil", outsideFile, 9)},
        {copyOf("evil", "saves/target.txt", 9)},
        {{"data", "", RarEntryKind::directory}, copyOf("evil", "data", 0)},
        // The file it named is a link by the time the reference comes.
        {{"a.txt", "text"},
         {"a.txt", "other.txt", RarEntryKind::symlink},
         copyOf("evil", "a.txt", 9)},
        // A copy may only come after its file.
        {copyOf("evil", "b.txt", 4), {"b.txt", "text"}},
    };
    for (const std::vector<RarEntry>& entries : refused) {
        SCOPED_TRACE(entries.front().path + " -> " + entries.back().data);
        // One case leaves a.txt behind as a file or link. remove_all takes the link itself, and
        // does nothing when the name is absent.
        fs::remove_all(install() / "a.txt");
        pack(entries);

        const ErrorOr<void> result = extract();

        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find("\"evil\""), std::string::npos)
            << result.error().message;
        EXPECT_FALSE(result.error().is(ErrorKind::damagedPackage)) << result.error().message;
        EXPECT_FALSE(fs::exists(fs::symlink_status(install() / "evil")));
    }
    // A copy whose header gives another size than its file's is damage.
    pack({{"readme.txt", "text"}, copyOf("evil", "readme.txt", 5)});
    const ErrorOr<void> result = extract();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(ErrorKind::damagedPackage)) << result.error().message;
}

// Separate from the instantiation above because only RAR 5 is listed here.
INSTANTIATE_TEST_SUITE_P(Formats, ExtractHardLinkTest, testing::Values(RarFormat::rar5),
                         [](const auto& info) { return test::formatName(info.param); });

// For tests that choose the format themselves or need no RAR at all, so they run once and not per
// format.
class ExtractFileTest : public testing::Test, protected test::InstallFolder {};

TEST_F(ExtractFileTest, ArchiveThatIsNoRarIsAnError) {
    const fs::path package = install() / "pack_2.rar";
    const std::pair<const char*, std::string> cases[] = {
        {"html page", "<html><body>Not found</body></html>"},
        {"empty", ""},
        {"zip", std::string("PK\x03\x04", 4) + std::string(100, '\0')},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        writeFile(package, bytes);
        const ErrorOr<void> result = extractArchive(package.string(), install().string());
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find(package.string()), std::string::npos)
            << result.error().message;
        EXPECT_TRUE(result.error().is(ErrorKind::damagedPackage)) << result.error().message;
        EXPECT_EQ(listTree(install()), std::set<std::string>{"pack_2.rar"});
    }
}

// A package the disk cannot give back (reading this process's memory file at its start
// fails with EIO, as a failing disk does) is not damaged: a new download would not mend
// it, and the bytes on disk may well be sound.
TEST_F(ExtractFileTest, PackageThatCannotBeReadIsADiskFaultNotDamage) {
    const ErrorOr<void> result = extractArchive("/proc/self/mem", install().string());

    ASSERT_FALSE(result);
    // The kind decides what makes sense next, so the system's error code is kept and checked as
    // well as the text.
    EXPECT_TRUE(result.error().is(ErrorKind::disk)) << result.error().message;
    EXPECT_TRUE(result.error().hasCode(EIO)) << result.error().message;
    EXPECT_NE(result.error().message.find("cannot read the package /proc/self/mem: " +
                                          std::string(std::strerror(EIO))),
              std::string::npos)
        << result.error().message;
}

TEST_F(ExtractFileTest, MissingArchiveIsAnError) {
    const ErrorOr<void> result =
        extractArchive((install() / "pack_2.rar").string(), install().string());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("pack_2.rar"), std::string::npos);
}

TEST_F(ExtractFileTest, SolidRar4PackageIsExtracted) {
    const fs::path package = install() / "pack_2.rar";
    // In a solid archive later entries may build on earlier ones, so it is the second file that is
    // checked.
    ASSERT_TRUE(test::writeRarFile(package.string(), RarFormat::rar4,
                                   {{"a.txt", "aaa"}, {"b.txt", "bbb"}}, {.solid = true}));

    const ErrorOr<void> result = extractArchive(package.string(), install().string());

    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(readFile(install() / "b.txt"), "bbb");
}

// Names a Chinese packer stored in its code page (GBK) without the Unicode flag.
TEST_F(ExtractFileTest, Rar4NamesWithoutUnicodeAreReadAsGbk) {
    const fs::path package = install() / "pack_2.rar";
    // 游戏\说明.txt in GBK: 说 ends with the byte of '\', which must not split the name.
    const std::string gbk = "\xD3\xCE\xCF\xB7/\xCB\xB5\xC3\xF7.txt";
    // The same name as gbk, in UTF-8: two bytes per character become three, and the slash between
    // folder and file stays a separator.
    const std::string unicode = "\xE6\xB8\xB8\xE6\x88\x8F/\xE8\xAF\xB4\xE6\x98\x8E.txt";
    // Only the first entry lacks the Unicode name. Having both in one archive shows that the
    // encoding is chosen per entry and not once for the package.
    ASSERT_TRUE(test::writeRarFile(
        package.string(), RarFormat::rar4,
        {{.path = gbk, .data = "gbk", .oemName = true}, {"地图/名字.txt", "unicode"}}));

    const ErrorOr<void> result = extractArchive(package.string(), install().string());

    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(readFile(install() / unicode), "gbk");
    EXPECT_EQ(readFile(install() / "地图" / "名字.txt"), "unicode");
}

TEST_F(ExtractFileTest, UndecodableNameIsAnErrorShowingItsBytes) {
    const fs::path package = install() / "pack_2.rar";
    // 0x81 starts a two-byte character in GBK, but 0x7F cannot be its second byte, so decoding
    // must fail. The ESC sequence after it would clear a terminal if the message printed it raw.
    ASSERT_TRUE(test::writeRarFile(
        package.string(), RarFormat::rar4,
        {{"a.txt", "a"}, {.path = "bad\x81\x7F\x1b[2J.txt", .data = "x", .oemName = true}}));

    const ErrorOr<void> result = extractArchive(package.string(), install().string());

    ASSERT_FALSE(result);
    const std::string& message = result.error().message;
    EXPECT_NE(message.find("not valid in code page CP936"), std::string::npos) << message;
    // The backslashes are doubled in the source: the message holds the visible text \x81, not the
    // byte.
    EXPECT_NE(message.find("bad\\x81\\x7f\\x1b[2J.txt"), std::string::npos) << message;
    EXPECT_EQ(readFile(install() / "a.txt"), "a");
}

// Entries whose header lies about the size of their data, in either format.
struct LyingSize {
    const char* name;
    std::uint64_t declared;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of LyingSize.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const LyingSize& c, std::ostream* out) {
    *out << c.name;
}

class LyingSizeTest : public testing::TestWithParam<std::tuple<RarFormat, LyingSize>>,
                      protected test::InstallFolder {};

TEST_P(LyingSizeTest, IsAnErrorAndNoFileGrowsBeyondItsData) {
    const auto& [format, lie] = GetParam();
    const std::string data = patterned(100000, 9);
    // The writer puts in the real 100000 bytes but the declared size into the header, so the two
    // disagree while nothing else is wrong.
    ASSERT_TRUE(test::writeRarFile(package(), format,
                                   {{"a.txt", "a"},
                                    {.path = "big.bin", .data = data, .declaredSize = lie.declared},
                                    {"after.txt", "after"}}));

    const ErrorOr<void> result = extractArchive(package(), install().string());

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("\"big.bin\""), std::string::npos)
        << result.error().message;
    struct stat info {};
    // Either outcome is accepted: no file at all, or a partial one no larger than the data.
    if (::stat((install() / "big.bin").c_str(), &info) == 0) {
        EXPECT_LE(static_cast<std::uint64_t>(info.st_size), data.size());
        // st_blocks counts units of 512 bytes, whatever the file system's block size. This catches
        // space reserved from the declared size, which need not show in st_size; the extra 65536
        // bytes allow for rounding and bookkeeping.
        EXPECT_LE(static_cast<std::uint64_t>(info.st_blocks) * 512, data.size() + 65536);
    }
    EXPECT_FALSE(fs::exists(install() / "after.txt"));
}

// Two formats with four sizes make eight tests. The sizes one byte off are the closest lies
// possible, and 1 << 40 needs the 64-bit operand because it would overflow an int.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LyingSizeTest,
    testing::Combine(testing::Values(RarFormat::rar4, RarFormat::rar5),
                     testing::Values(LyingSize{"Larger", 100001}, LyingSize{"Smaller", 99999},
                                     LyingSize{"Empty", 0},
                                     LyingSize{"OneTebibyte", std::uint64_t{1} << 40})),
    [](const auto& info) {
        // gtest wants unique names of letters, digits and underscores, so the format and the lie
        // are simply joined.
        return std::string(test::formatName(std::get<0>(info.param))) +
               std::get<1>(info.param).name;
    });

} // namespace
} // namespace korvane
