#include "support/files.hpp"
#include "support/launcher_test.hpp"
#include "support/logged_download.hpp"
#include "support/package_bytes.hpp"
#include "support/progress_recorder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/text.hpp"

#include "platform/task_executor.hpp"
#include "transfer/download.hpp"
#include "transfer/download_switch.hpp"
#include "transfer/part_record.hpp"
#include "transfer/size_text.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

// A large package over several connections: parts fetched side by side and written in
// place, with a record of what is done beside the package file.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PackageOptions;

constexpr const char* kPackagePath = "/fullclient/korvanecn/pack_2.rar";
constexpr std::int64_t kLarge = std::int64_t{40} << 20;
// One connection of the test server is held to this pace; several fetch more.
constexpr std::int64_t kPace = std::int64_t{16} << 20;

class SplitDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setDownloadSwitch(DownloadSwitch::on);
        fs::create_directory(folder());
    }

    std::string folder() const { return (dir.path() / "pack_2").string(); }
    fs::path packageFile() const { return dir.path() / "pack_2" / "pack_2.rar"; }

    // The Range headers of the package requests, in order.
    std::vector<test::RecordedRequest> parts() const {
        std::vector<test::RecordedRequest> result;
        for (const auto& request : server.requests())
            if (request.headers.count("range"))
                result.push_back(request);
        return result;
    }

    ErrorOr<DownloadEnd, DownloadError> download(test::ProgressRecorder& recorder, std::string& log,
                                                 DownloadOptions options = {}) {
        auto [result, logged] =
            test::downloadLogged(server.url(kPackagePath), folder(), recorder.reporter(), options);
        log = std::move(logged);
        return std::move(result);
    }

    test::TempDir dir;
    test::TestServer server;
    const std::string package = test::packageBytes(kLarge + 12345, 7);
};

TEST_F(SplitDownloadTest, LargePackageComesWholeOverSeveralConnections) {
    server.servePackage(kPackagePath, package, {.etag = "\"v1\"", .bytesPerSecond = kPace});
    test::ProgressRecorder recorder;
    std::string log;
    auto ended = download(recorder, log);
    ASSERT_TRUE(ended) << log;
    EXPECT_EQ(*ended, DownloadEnd::finished);
    EXPECT_TRUE(test::readFile(packageFile()) == package);
    EXPECT_FALSE(fs::exists(partsPath(packageFile().string()))) << "the record goes once whole";

    const auto requests = parts();
    ASSERT_GT(requests.size(), 1u) << "one connection only";
    EXPECT_EQ(requests.front().headers.at("range"), "bytes=0-");
    std::set<int> connections;
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_FALSE(requests[i].headers.at("range").ends_with("-")) << "a part has an end";
        EXPECT_EQ(requests[i].headers.count("if-range") ? requests[i].headers.at("if-range") : "",
                  "\"v1\"")
            << "every part names the package it continues";
        connections.insert(requests[i].peerPort);
    }
    // A part's answer ends where its piece does, so its connection takes the next piece.
    EXPECT_LT(connections.size(), requests.size() - 1) << "no connection served two parts";

    std::int64_t finals = 0;
    for (const auto& report : recorder.reports()) {
        EXPECT_LE(report.count, static_cast<std::int64_t>(package.size()));
        if (report.tag != "null") {
            ++finals;
            EXPECT_EQ(report.count, static_cast<std::int64_t>(package.size()));
            EXPECT_EQ(report.tag, "pack_2.rar");
        }
    }
    EXPECT_EQ(finals, 1);
}

// Where the parts' answers could not be checked against the package, or the package is
// small, one connection does it all, as before.
TEST_F(SplitDownloadTest, OneConnectionWhereSplittingDoesNotPay) {
    struct Case {
        const char* name;
        std::int64_t size;
        PackageOptions options;
    };
    const Case cases[] = {
        {"small", 8 << 20, {.etag = "\"v1\"", .bytesPerSecond = kPace}},
        {"no validators", kLarge, {.bytesPerSecond = kPace}},
        {"a weak entity tag alone", kLarge, {.etag = "W/\"v1\"", .bytesPerSecond = kPace}},
        {"no ranges", kLarge, {.honourRange = false, .etag = "\"v1\"", .bytesPerSecond = kPace}},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder());
        fs::create_directory(folder());
        server.clearRequests();
        const std::string bytes = test::packageBytes(c.size, 3);
        server.servePackage(kPackagePath, bytes, c.options);
        test::ProgressRecorder recorder;
        std::string log;
        ASSERT_TRUE(download(recorder, log)) << c.name << ": " << log;
        EXPECT_TRUE(test::readFile(packageFile()) == bytes) << c.name;
        EXPECT_EQ(parts().size(), 1u) << c.name;
    }
}

TEST_F(SplitDownloadTest, StalledPartIsFetchedAgain) {
    server.servePackage(
        kPackagePath, package,
        {.holdFor = 20s, .etag = "\"v1\"", .bytesPerSecond = kPace, .stalledParts = 1});
    test::ProgressRecorder recorder;
    std::string log;
    auto ended = download(recorder, log, {.stallTimeout = 1s});
    ASSERT_TRUE(ended) << log;
    EXPECT_TRUE(test::readFile(packageFile()) == package);
    EXPECT_NE(log.find("nothing received for 1 s"), std::string::npos) << log;
}

// A new build under the same address while the parts come: the next part's answer is the
// whole new package (its If-Range names the old one), and the file starts over with it.
TEST_F(SplitDownloadTest, PackageChangedMidwayStartsOverWithTheNewOne) {
    server.servePackage(kPackagePath, package, {.etag = "\"v1\"", .bytesPerSecond = kPace});
    const std::string next = test::packageBytes(kLarge + 999, 8);
    server.replaceAfterNextAnswer(kPackagePath, next, {.etag = "\"v2\"", .bytesPerSecond = kPace});
    test::ProgressRecorder recorder;
    std::string log;
    auto ended = download(recorder, log);
    ASSERT_TRUE(ended) << log;
    EXPECT_TRUE(test::readFile(packageFile()) == next) << "never bytes of two packages";
    EXPECT_NE(log.find("starting the download over"), std::string::npos) << log;
}

// Killed in the middle: the record says what is done, those bytes are the package's, and
// the next start-up shows them; the next install completes the same package.
class SplitKillTest : public test::HeadlessLauncherTest {};

TEST_F(SplitKillTest, KilledMidwayTheRecordHoldsAndTheNextInstallCompletes) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    const std::string rar = test::gamePackage(
        game.signedExe, {{.path = "data.bin", .data = test::packageBytes(kLarge, 5)}});
    publisher.publish("pack_2.rar", rar, {.etag = "\"build-1\"", .bytesPerSecond = kPace / 2});
    const fs::path file = folder / "pack_2.rar";
    const std::string record = partsPath(file.string());

    launcher.start("call installPack\nwait 60000\n");
    std::optional<RangeSet> done;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        done = readParts(file.string());
        if (done && done->ranges().size() > 1 && done->covered() > (8 << 20))
            break;
    }
    ASSERT_TRUE(done && done->ranges().size() > 1) << "no parts beside each other\n"
                                                   << launcher.errors();
    ::kill(launcher.process().pid(), SIGKILL);
    ASSERT_TRUE(launcher.process().waitFor(10s));

    done = readParts(file.string());
    ASSERT_TRUE(done);
    const std::string onDisk = test::readFile(file);
    for (const ByteRange& range : done->ranges())
        EXPECT_TRUE(onDisk.substr(range.begin, range.size()) ==
                    rar.substr(range.begin, range.size()))
            << "bytes " << range.begin << "-" << range.end << " are not the package's";

    auto second = launcher.run("call installPack\nwait 60000\n");
    EXPECT_EQ(second.exitCode, 0) << second.errors;
    const std::string shown = "<span>" + bytesToSize(done->covered()) + "/" +
                              bytesToSize(static_cast<std::int64_t>(rar.size())) + "</span>";
    EXPECT_NE(launcher.record().find(shown), std::string::npos)
        << "start-up shows what is done: " << shown;
    EXPECT_TRUE(test::readFile(file) == rar);
    EXPECT_FALSE(fs::exists(record));
}

} // namespace
} // namespace korvane
