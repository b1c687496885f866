// The archives the extraction tests use are only worth something if real readers take
// them as RAR: each kind is read back by libarchive and by The Unarchiver (lsar/unar), a
// reader with code of its own.
#include "support/files.hpp"
#include "support/rar_writer.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::RarEntry;
using test::RarEntryKind;
using test::RarFormat;

// The hard link added for RAR 5 names readme.txt, which stands earlier in the list, so its target
// is stored first. data/maps/a.bin holds 70003 bytes, more than the 65536-byte block and the
// 8192-byte buffer of readWithLibarchive, and its "end" tail shows up a read that stops early.
std::vector<RarEntry> sampleEntries(RarFormat format) {
    std::vector<RarEntry> entries = {
        {"data", "", RarEntryKind::directory},
        {"data/maps/a.bin", std::string(70000, 'm') + "end"},
        {"readme.txt", "hello\n"},
        {"empty.txt", ""},
        {"地图/说明.txt", "非 ASCII 名字"},
        {"tools/run.sh", "#!/bin/sh\n", RarEntryKind::file, 0750},
        {"link.txt", "readme.txt", RarEntryKind::symlink},
    };
    // RAR 4 stays at seven entries and RAR 5 gets eight; lsar must later report the same count as
    // passed.
    if (format == RarFormat::rar5)
        entries.push_back({"copy.txt", "readme.txt", RarEntryKind::hardlink});
    return entries;
}

// Paths no unpacker should follow, stored as given.
const std::vector<RarEntry> kHostileEntries = {
    {"../evil.txt", "e"}, {"/tmp/evil.txt", "e"}, {"C:/evil.txt", "e"}};

// Holds copies, because libarchive reuses its entry object for the next header and the strings it
// hands out do not outlive that.
struct ReadEntry {
    std::string name;
    mode_t type = 0;
    mode_t permissions = 0;
    std::string data;
    std::string symlink;
    std::string hardlink;
};

// Collects the entries in archive order, so that a caller can compare them by index. `error` must
// come in empty: the loop tests it before each header, and a failed open or data read fills it. A
// header status other than ARCHIVE_OK just ends the list, which the caller notices by the count.
std::vector<ReadEntry> readWithLibarchive(const std::string& file, std::string& error) {
    // RAR names are Unicode; libarchive hands them over in the thread's charset.
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // uselocale changes this thread alone and returns the locale that has to be put back at the
    // end.
    const locale_t previous = ::uselocale(utf8);
    std::vector<ReadEntry> entries;
    archive* reader = archive_read_new();
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    if (archive_read_open_filename(reader, file.c_str(), 65536) != ARCHIVE_OK)
        error = archive_error_string(reader);
    archive_entry* entry = nullptr;
    while (error.empty() && archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        ReadEntry read;
        read.name = archive_entry_pathname(entry);
        read.type = archive_entry_filetype(entry);
        read.permissions = archive_entry_perm(entry);
        // Null for an entry that is no symbolic link, and a std::string must not be assigned null.
        if (const char* target = archive_entry_symlink(entry))
            read.symlink = target;
        if (const char* target = archive_entry_hardlink(entry))
            read.hardlink = target;
        if (read.type == AE_IFREG) {
            char buffer[8192];
            la_ssize_t got;
            // archive_read_data returns a byte count, 0 at the end of the entry and a negative
            // value on failure. The 70003-byte file needs at least nine rounds of this buffer.
            while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0)
                read.data.append(buffer, static_cast<std::size_t>(got));
            if (got < 0)
                error = archive_error_string(reader);
        }
        entries.push_back(std::move(read));
    }
    // The thread has to leave the UTF-8 locale before that locale is freed, so the previous one
    // goes back first.
    archive_read_free(reader);
    ::uselocale(previous);
    ::freelocale(utf8);
    return entries;
}

class RarWriterTest : public testing::TestWithParam<RarFormat> {
  protected:
    RarFormat format() const { return GetParam(); }
    // Not "x.rar5.rar": unar reads that as a volume of a multi-part set.
    std::string write(const std::string& name, const std::vector<RarEntry>& entries) {
        // The same name gives the same path within one test, so an archive must be read before
        // another is written under its name.
        const std::string file = (temp_.path() / (name + ".rar")).string();
        EXPECT_TRUE(test::writeRarFile(file, format(), entries));
        return file;
    }
    test::ProgramResult run(const std::string& program, std::vector<std::string> args) {
        const std::string path = test::findProgram(program);
        // A missing program yields 127, the shell's code for a command not found, so the test
        // fails on the exit code and prints the package to install.
        if (path.empty())
            return {.exitCode = 127, .errors = program + " is not installed (package unar)"};
        return test::runProgram(path, args, {}, std::chrono::seconds(30));
    }

    test::TempDir temp_;
};

TEST_P(RarWriterTest, LibarchiveReadsEveryKindOfEntryBack) {
    std::vector<RarEntry> entries = sampleEntries(format());
    entries.insert(entries.end(), kHostileEntries.begin(), kHostileEntries.end());
    std::string error;

    const std::vector<ReadEntry> read = readWithLibarchive(write("sample", entries), error);

    ASSERT_EQ(error, "");
    ASSERT_EQ(read.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RarEntry& written = entries[i];
        SCOPED_TRACE(written.path);
        EXPECT_EQ(read[i].name, written.path);
        switch (written.kind) {
        case RarEntryKind::directory:
            EXPECT_EQ(read[i].type, AE_IFDIR);
            break;
        case RarEntryKind::symlink:
            EXPECT_EQ(read[i].type, AE_IFLNK);
            EXPECT_EQ(read[i].symlink, written.data);
            break;
        case RarEntryKind::hardlink:
            EXPECT_EQ(read[i].hardlink, written.data);
            break;
        case RarEntryKind::fileCopy: // libarchive 3.6 does not read references: none here
            ADD_FAILURE() << "a reference in the sample";
            break;
        case RarEntryKind::file:
            EXPECT_EQ(read[i].type, AE_IFREG);
            EXPECT_EQ(read[i].data, written.data);
            if (written.unixMode) {
                EXPECT_EQ(read[i].permissions, *written.unixMode);
            }
            break;
        }
    }
}

TEST_P(RarWriterTest, UnarTestsAndUnpacksTheSample) {
    const std::vector<RarEntry> entries = sampleEntries(format());
    const std::string file = write("sample", entries);

    const test::ProgramResult tested = run("lsar", {"-t", file});
    ASSERT_EQ(tested.exitCode, 0) << tested.output << tested.errors;
    // Folders and links have no data to test; lsar counts them as passed all the same.
    EXPECT_NE(tested.output.find(std::to_string(entries.size()) + " passed, 0 failed."),
              std::string::npos)
        << tested.output;

    const fs::path out = temp_.path() / "out";
    const test::ProgramResult unpacked = run("unar", {"-q", "-D", "-o", out.string(), file});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.output << unpacked.errors;
    for (const RarEntry& entry : entries) {
        SCOPED_TRACE(entry.path);
        const fs::path path = out / entry.path;
        switch (entry.kind) {
        case RarEntryKind::directory:
            EXPECT_TRUE(fs::is_directory(path));
            break;
        case RarEntryKind::symlink:
            ASSERT_TRUE(fs::is_symlink(path));
            EXPECT_EQ(fs::read_symlink(path), entry.data);
            break;
        case RarEntryKind::hardlink: // unar makes a link of some kind; its content shows
        case RarEntryKind::fileCopy: // a copy of the earlier file's bytes
        case RarEntryKind::file: {
            const std::string data = test::readFile(path);
            const auto target =
                std::find_if(entries.begin(), entries.end(),
                             [&](const RarEntry& e) { return e.path == entry.data; });
            EXPECT_EQ(data, entry.kind == RarEntryKind::file ? entry.data : target->data);
            break;
        }
        }
    }
}

TEST_P(RarWriterTest, UnarSeesDamageEncryptionAndHostileNames) {
    struct Case {
        const char* what;
        std::vector<RarEntry> entries;
        int exitCode;
        std::string expected;
    };
    // The exit code tells the cases apart: 1 for a failed checksum, 2 for a missing password, 0
    // for hostile names, which lsar prints as stored. An intact a.txt precedes the bad entry in
    // the first two, so the reader has to get past a good one.
    const Case cases[] = {
        {"damaged data",
         {{"a.txt", "aaa"}, {.path = "b.txt", .data = "bbb", .damagedCrc = true}},
         1,
         "b.txt... Checksum failed!"},
        {"encrypted",
         {{"a.txt", "aaa"}, {.path = "b.txt", .data = "bbb", .encrypted = true}},
         2,
         "requires a password"},
        {"hostile names", kHostileEntries, 0,
         "../evil.txt... OK.\n/tmp/evil.txt... OK.\nC:/evil.txt... OK."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::ProgramResult tested = run("lsar", {"-t", write("case", c.entries)});
        EXPECT_EQ(tested.exitCode, c.exitCode) << tested.errors;
        // Both streams are searched together, so it does not matter which one lsar writes the
        // message to.
        EXPECT_NE((tested.output + tested.errors).find(c.expected), std::string::npos)
            << tested.output << tested.errors;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RarWriterTest, testing::Values(RarFormat::rar4, RarFormat::rar5),
                         [](const auto& info) { return test::formatName(info.param); });

} // namespace
} // namespace korvane
