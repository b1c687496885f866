#include "support/files.hpp"
#include "support/install_folder.hpp"
#include "support/progress_recorder.hpp"
#include "support/rar_writer.hpp"

#include "finish/folder_size.hpp"
#include "finish/unrar_pack.hpp"
#include "platform/task_executor.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RarEntry;
using test::RarFormat;

using Recorder = test::ProgressRecorder;
using Report = test::ProgressReport;

class UnRarPackTest : public testing::Test, protected test::InstallFolder {};

TEST_F(UnRarPackTest, ExtractsLogsAndReportsOkOnTheCallersThread) {
    ASSERT_TRUE(test::writeRarFile(package(), RarFormat::rar5,
                                   {{"bin/game.exe", "MZ"}, {"readme.txt", "hello"}}));
    Recorder recorder;

    testing::internal::CaptureStderr();
    ASSERT_TRUE(unRarPack("pack_2.rar", install().string(), recorder.reporter()));
    const std::string log = testing::internal::GetCapturedStderr();
    waitForTasks();

    const std::size_t start = log.find(" start unrar\n");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_NE(log.find(" end unrar\n", start), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(fs::file_size(install() / "bin" / "game.exe"), 2u);
    EXPECT_TRUE(fs::exists(package()));

    // Usually over before the first firing; a firing in between adds "now" reports,
    // which must all come before the single "ok".
    const std::vector<Report> reports = recorder.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().count, 0);
    EXPECT_EQ(reports.back().tag, "ok");
    EXPECT_EQ(reports.back().thread, std::this_thread::get_id());
    for (std::size_t i = 0; i + 1 < reports.size(); ++i)
        EXPECT_EQ(reports[i].tag, "now");
}

TEST_F(UnRarPackTest, ReportsTheBytesOnDiskWhileTheExtractionRuns) {
    // The test holds a write lease on the package: the extraction's first open of it waits
    // until the test lets go (or the system breaks the lease, after 45 s at most), so the
    // extraction is held up for as long as the test likes, with the install folder as it
    // was before: a file of the game's from an earlier install, and the package.
    const std::string old = std::string(123456, 'a');
    test::writeFile(install() / "old.bin", old);
    ASSERT_TRUE(
        test::writeRarFile(package(), RarFormat::rar5, {{"first.bin", "1"}, {"second.bin", "b"}}));
    // The lease's holder is told of an open that breaks it with SIGIO, whose default is
    // the end of the process.
    const auto previousSigio = ::signal(SIGIO, SIG_IGN);
    const int lease = ::open(package().c_str(), O_RDWR);
    ASSERT_GE(lease, 0);
    ASSERT_EQ(::fcntl(lease, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
    Recorder recorder;
    std::int64_t sizeWhileHeld = -1;
    std::thread feeder([&] {
        // A firing comes within 3 s; whatever happens, the lease ends, so the extraction
        // goes on.
        EXPECT_TRUE(recorder.waitFor("now", 5s));
        sizeWhileHeld = folderSize(install().string(), "pack_2.rar");
        EXPECT_EQ(::fcntl(lease, F_SETLEASE, F_UNLCK), 0);
        ::close(lease);
    });

    testing::internal::CaptureStderr();
    ASSERT_TRUE(unRarPack("pack_2.rar", install().string(), recorder.reporter()));
    testing::internal::GetCapturedStderr();
    feeder.join();
    ::signal(SIGIO, previousSigio);
    waitForTasks();

    const std::vector<Report> reports = recorder.reports();
    ASSERT_GE(reports.size(), 2u);
    const Report& now = reports.front();
    EXPECT_EQ(now.tag, "now");
    // The folder and the earlier file, and nothing for the package itself.
    EXPECT_EQ(now.count, sizeWhileHeld);
    EXPECT_GE(now.count, static_cast<std::int64_t>(old.size()));
    EXPECT_NE(now.thread, std::this_thread::get_id());
    EXPECT_EQ(reports.back().tag, "ok");
}

TEST_F(UnRarPackTest, FailedExtractionIsTheErrorAndNeverOk) {
    // A header CRC that libarchive checks whatever it reads past.
    ASSERT_TRUE(test::writeRarFile(
        package(), RarFormat::rar5,
        {{"a.txt", "aaa"}, {.path = "b.txt", .data = "bbb", .damagedHeader = true}}));
    Recorder recorder;
    testing::internal::CaptureStderr();
    ErrorOr<void> extracted = unRarPack("pack_2.rar", install().string(), recorder.reporter());
    const std::string log = testing::internal::GetCapturedStderr();
    waitForTasks();

    ASSERT_FALSE(extracted);
    EXPECT_TRUE(std::regex_match(extracted.error().message,
                                 std::regex("cannot read the entry after \"a\\.txt\" in "
                                            ".*pack_2\\.rar: .*CRC.*")))
        << extracted.error().message;
    EXPECT_TRUE(std::regex_match(log, std::regex("[^\n]* start unrar\n[^\n]* end unrar\n"))) << log;
    for (const Report& report : recorder.reports())
        EXPECT_NE(report.tag, "ok");
    EXPECT_TRUE(fs::exists(package()));
}

} // namespace
} // namespace korvane
