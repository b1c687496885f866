/*
 * Drives downloadFile against a local test server and checks the file on disk after each failure
 * and after the final resume. One test cuts the connection repeatedly, the other runs out of disk
 * space. Both keep the same folder and URL between calls, so what one call left on disk is the
 * starting point of the next. The package bytes come from a size and a number, which gives the
 * tests the exact content to compare with.
 */
#include "support/files.hpp"
#include "support/package_bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include "transfer/download.hpp"
#include "transfer/download_switch.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sys/mount.h>
#include <unistd.h>

// Faults a download meets in the field, one after another on the same package file: the
// file must always end up byte-identical to the package, and a fault must never be taken
// for the end of the download.
namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPath = "/fullclient/korvanecn/pack_2.rar";

// Keeps only counts reported under a tag other than kDownloadingTag, so an empty list means no end
// was announced. The reporter holds a pointer to this object, which must outlive the download
// using it.
struct Finals {
    std::vector<std::int64_t> counts;
    ProgressReporter reporter() {
        return [this](std::int64_t count, const std::string& tag) {
            if (tag != kDownloadingTag)
                counts.push_back(count);
        };
    }
};

using DownloadResult = ErrorOr<DownloadEnd, DownloadError>;

// Discards what the download writes to stderr. GoogleTest allows one stderr capture at a time, so
// calls must not be nested.
DownloadResult quietly(std::function<DownloadResult()> download) {
    testing::internal::CaptureStderr();
    auto result = download();
    testing::internal::GetCapturedStderr();
    return result;
}

TEST(FaultMatrix, TwentyDroppedConnectionsThenResumeGiveTheSamePackage) {
    setDownloadSwitch(DownloadSwitch::on);
    test::TempDir dir;
    fs::create_directory(dir.path() / "pack_2");
    const std::string folder = (dir.path() / "pack_2").string();
    const std::string package = test::packageBytes(4 * 1024 * 1024 + 77, 11);
    test::TestServer server;
    std::mt19937 random(20261215); // fixed: a failure can be replayed

    std::int64_t onDisk = 0;
    for (int drop = 0; drop < 20; ++drop) {
        // The cut is at most a quarter of the remainder, at first 4194381 / 4 = 1048595 bytes.
        // Even twenty largest cuts leave about 13,000 bytes, so the last download has something to
        // fetch.
        const std::int64_t left = static_cast<std::int64_t>(package.size()) - onDisk;
        // Anywhere in what is left, including a drop before the first byte.
        std::int64_t cut = std::uniform_int_distribution<std::int64_t>(0, left / 4)(random);
        server.servePackage(kPath, package, {.dropAfter = cut});
        Finals finals;
        auto result =
            quietly([&] { return downloadFile(server.url(kPath), folder, finals.reporter()); });
        EXPECT_FALSE(result) << "drop " << drop << " at " << cut << " looked like success";
        EXPECT_TRUE(finals.counts.empty()) << "drop " << drop;
        // The cut counts from the start of each answer, not of the package, so the cuts add up to
        // the file's size.
        onDisk += cut;
        ASSERT_EQ(fs::file_size(dir.path() / "pack_2" / "pack_2.rar"),
                  static_cast<std::uintmax_t>(onDisk))
            << "drop " << drop;
    }

    server.servePackage(kPath, package);
    Finals finals;
    ASSERT_TRUE(
        quietly([&] { return downloadFile(server.url(kPath), folder, finals.reporter()); }));
    // The final count covers this call's bytes alone, not those earlier calls left on disk.
    EXPECT_EQ(finals.counts,
              std::vector<std::int64_t>{static_cast<std::int64_t>(package.size()) - onDisk});
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of binary data.
    EXPECT_TRUE(test::readFile(dir.path() / "pack_2" / "pack_2.rar") == package);
}

// A disk that fills up mid-download: a small tmpfs, which needs root (and a kernel that
// lets this sandbox mount).
TEST(FaultMatrix, FullDiskEndsTheWorkerAndTheNextResumeCompletes) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    setDownloadSwitch(DownloadSwitch::on);
    test::TempDir dir;
    const fs::path disk = dir.path() / "disk";
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Declared after dir and so destroyed before it: the tmpfs is detached before the temporary
    // folder goes, also when an ASSERT returns early.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    // Created after the mount, since a folder made earlier would be hidden beneath it.
    fs::create_directory(disk / "pack_2");
    const std::string folder = (disk / "pack_2").string();
    const std::string package = test::packageBytes(3 * 1024 * 1024, 12);
    test::TestServer server;
    server.servePackage(kPath, package);

    Finals finals;
    auto full = quietly([&] { return downloadFile(server.url(kPath), folder, finals.reporter()); });
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().fault, DownloadFault::write);
    EXPECT_EQ(full.error().error.code, ENOSPC) << full.error().error.message;
    EXPECT_TRUE(finals.counts.empty()) << "a full disk is not the end of the download";
    const std::string kept = test::readFile(disk / "pack_2" / "pack_2.rar");
    EXPECT_GT(kept.size(), 0u);
    EXPECT_TRUE(kept == package.substr(0, kept.size())) << "what was written stays correct";

    // A remount raises the limit but keeps the files, so the partial package is still there to
    // resume.
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0);
    ASSERT_TRUE(
        quietly([&] { return downloadFile(server.url(kPath), folder, finals.reporter()); }));
    EXPECT_TRUE(test::readFile(disk / "pack_2" / "pack_2.rar") == package);
}

} // namespace
} // namespace korvane
