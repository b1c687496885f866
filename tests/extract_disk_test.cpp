// What the extraction leaves on disk besides the bytes: what it finds in its way in the
// install folder, the umask, the times.
#include "support/files.hpp"
#include "support/install_folder.hpp"
#include "support/rar_writer.hpp"

#include "finish/extract_archive.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::RarEntry;
using test::RarEntryKind;
using test::RarFormat;

using test::readFile;
using test::writeFile;

// Runs once for RAR 4 and once for RAR 5. The folder outside() is a sibling of the install folder,
// so anything written through a link or hard link that leaves the destination shows up there.
class ExtractDiskTest : public testing::TestWithParam<RarFormat>, protected test::InstallFolder {
  protected:
    void SetUp() override { fs::create_directory(outside()); }
    fs::path outside() const { return temp_.path() / "outside"; }

    // Packs and extracts in one step, so what a test puts in the install folder beforehand is
    // still in the way. A package that cannot be written also comes back as an error, which is why
    // a test expecting a refusal checks the message too.
    ErrorOr<void> extract(const std::vector<RarEntry>& entries, test::RarOptions options = {}) {
        if (!test::writeRarFile(package(), GetParam(), entries, options))
            return fail("cannot write the package");
        return extractArchive(package(), install().string());
    }
    static std::string errorOf(const ErrorOr<void>& result) {
        return result ? std::string("(no error)") : result.error().message;
    }
    // lstat reads a link's own time and mode rather than its target's. On failure the zeroed
    // struct is returned, so the caller's comparison goes on with defined values.
    static struct stat statOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info;
    }
};

// before prepares the two folders, then entries are packed and extracted, then check looks at the
// result. Both functions get the same two folders.
struct InTheWayCase {
    const char* what;
    std::function<void(const fs::path& install, const fs::path& outside)> before;
    std::vector<RarEntry> entries;
    std::function<void(const fs::path& install, const fs::path& outside)> check;
};

// Whatever an earlier install or the user left where the package has an entry is replaced,
// never written through.
TEST_P(ExtractDiskTest, ReplacesWhatIsInTheWayWithoutWritingThroughIt) {
    const InTheWayCase cases[] = {
        {"a link where the package has a folder",
         [](const fs::path& install, const fs::path& outside) {
             fs::create_directory_symlink(outside, install / "saves");
         },
         {{"saves", "", RarEntryKind::directory}, {"saves/slot.txt", "from the package"}},
         [](const fs::path& install, const fs::path& outside) {
             EXPECT_FALSE(fs::is_symlink(install / "saves"));
             EXPECT_EQ(readFile(install / "saves" / "slot.txt"), "from the package");
             EXPECT_TRUE(fs::is_empty(outside));
         }},
        {"another name of a file outside where the package has a file",
         [](const fs::path& install, const fs::path& outside) {
             writeFile(outside / "shared.txt", "must stay");
             fs::create_hard_link(outside / "shared.txt", install / "readme.txt");
         },
         {{"readme.txt", "from the package"}},
         [](const fs::path& install, const fs::path& outside) {
             EXPECT_EQ(readFile(install / "readme.txt"), "from the package");
             EXPECT_EQ(readFile(outside / "shared.txt"), "must stay");
             // Down from 2 to 1: the install folder's name was detached from the shared file and a
             // new file made. Writing in place would have changed the bytes outside as well.
             EXPECT_EQ(fs::hard_link_count(outside / "shared.txt"), 1u);
         }},
        {"a file where the package has a folder on the way",
         [](const fs::path& install, const fs::path&) { writeFile(install / "data", "old"); },
         {{"data/a.bin", "new"}},
         [](const fs::path& install, const fs::path&) {
             EXPECT_EQ(readFile(install / "data" / "a.bin"), "new");
         }},
        {"an empty folder where the package has a file",
         [](const fs::path& install, const fs::path&) {
             fs::create_directories(install / "bin" / "game.exe");
         },
         {{"bin/game.exe", "MZ"}},
         [](const fs::path& install, const fs::path&) {
             EXPECT_EQ(readFile(install / "bin" / "game.exe"), "MZ");
         }},
    };
    for (const InTheWayCase& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all deletes a link itself and not what it points to, so each case starts with two
        // empty folders. The package goes too, and extract() writes it again.
        fs::remove_all(install());
        fs::remove_all(outside());
        fs::create_directory(install());
        fs::create_directory(outside());
        c.before(install(), outside());

        const ErrorOr<void> result = extract(c.entries);

        ASSERT_TRUE(result) << errorOf(result);
        c.check(install(), outside());
    }
}

// A link the package itself made earlier is no way in either, even one that stays inside.
TEST_P(ExtractDiskTest, RefusesToWriteThroughALinkThePackageMade) {
    // The link resolves to sub itself, so following it would put the file at sub/evil.txt, still
    // inside the destination. The refusal therefore depends on the link being there, not on where
    // it leads.
    const ErrorOr<void> result = extract({{"sub/self", ".", RarEntryKind::symlink},
                                          {"sub/self/evil.txt", "through the link"},
                                          {"after.txt", "2"}});

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("\"sub/self/evil.txt\""), std::string::npos)
        << result.error().message;
    EXPECT_TRUE(result.error().is(ErrorKind::refused)) << result.error().message;
    EXPECT_FALSE(fs::exists(install() / "sub" / "evil.txt"));
    // The extraction stops at the refused entry instead of skipping it.
    EXPECT_FALSE(fs::exists(install() / "after.txt"));
}

TEST_P(ExtractDiskTest, TakesTheUmaskOffFilesAndFolders) {
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early.
    const mode_t previous = ::umask(027);
    const ErrorOr<void> result = extract({{"run.sh", "#!/bin/sh\n", RarEntryKind::file, 0755},
                                          {"data", "", RarEntryKind::directory, 0777},
                                          {"data/table.txt", "1", RarEntryKind::file, 0666},
                                          {"made/on/the/way.txt", "2", RarEntryKind::file, 0644}});
    ::umask(previous);
    ASSERT_TRUE(result) << errorOf(result);

    // Each mode is the stored one without the bits of 027: 0755 and 0777 both become 0750, 0666
    // and 0644 both become 0640. No entry exists for "made/on"; a folder created on the way must
    // obey the umask as well.
    const std::pair<const char*, mode_t> cases[] = {{"run.sh", 0750},
                                                    {"data", 0750},
                                                    {"data/table.txt", 0640},
                                                    {"made/on", 0750},
                                                    {"made/on/the/way.txt", 0640}};
    for (const auto& [name, mode] : cases)
        EXPECT_EQ(statOf(install() / name).st_mode & 07777, mode) << name;
}

// A folder's time is the package's even after its files are written into it.
TEST_P(ExtractDiskTest, GivesEveryEntryThePackagesTime) {
    // Creating a file in a folder sets the folder's time to now. Here data and data/sub are stored
    // before their contents, so a time set when the folder is made would be lost again.
    const test::RarOptions options{.mtime = 1500000000};
    const ErrorOr<void> result = extract({{"data", "", RarEntryKind::directory},
                                          {"data/sub", "", RarEntryKind::directory},
                                          {"data/sub/table.txt", "1"},
                                          {"data/link.txt", "sub/table.txt", RarEntryKind::symlink},
                                          {"data/readme.txt", "2"}},
                                         options);
    ASSERT_TRUE(result) << errorOf(result);

    for (const char* name :
         {"data", "data/sub", "data/sub/table.txt", "data/link.txt", "data/readme.txt"})
        EXPECT_EQ(statOf(install() / name).st_mtime, 1500000000) << name;
}

// More folders than the writer holds open at once, each visited again after the others.
TEST_P(ExtractDiskTest, WritesIntoMoreFoldersThanItHoldsOpen) {
    // Round 0 stores each folder and its 0.txt, round 1 returns to folder 0 and adds a 1.txt to
    // each: 900 entries in 300 folders. By then the early folders must be opened a second time.
    std::vector<RarEntry> entries;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 300; ++i) {
            const std::string folder = "data/" + std::to_string(i);
            if (round == 0)
                entries.push_back({folder, "", RarEntryKind::directory});
            // The content is the folder's own name, so a file written into the wrong folder is
            // noticed.
            entries.push_back({folder + "/" + std::to_string(round) + ".txt", folder});
        }
    const ErrorOr<void> result = extract(entries, {.mtime = 1500000000});
    ASSERT_TRUE(result) << errorOf(result);

    for (int i = 0; i < 300; ++i) {
        const fs::path folder = install() / "data" / std::to_string(i);
        EXPECT_EQ(readFile(folder / "0.txt"), "data/" + std::to_string(i));
        EXPECT_EQ(readFile(folder / "1.txt"), "data/" + std::to_string(i));
        // Must hold after the second visit too, which changed the folder's time once more.
        EXPECT_EQ(statOf(folder).st_mtime, 1500000000) << folder;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ExtractDiskTest,
                         testing::Values(RarFormat::rar4, RarFormat::rar5),
                         [](const auto& info) { return test::formatName(info.param); });

} // namespace
} // namespace korvane
