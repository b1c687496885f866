#include "support/files.hpp"
#include "support/launcher_run.hpp"
#include "support/launcher_test.hpp"
#include "support/package_bytes.hpp"
#include "support/publisher.hpp"
#include "support/signed_pe.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

// What a publisher no one here controls does to an install, through the real launcher (the
// headless module plays the player; scripts wait at `waitfile` for the test's word while the
// test changes the publisher): a package replaced between two installs, a server that says
// nothing, answers that end short, and a start-up that found no drive.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::messages;

// A game package whose data makes it this one: two builds differ in every data byte.
std::string build(const fs::path& exe, int seed, std::size_t size = 900000) {
    return test::gamePackage(exe, {{.path = "data.bin", .data = test::packageBytes(size, seed)}});
}

class FieldFaultsTest : public test::HeadlessLauncherTest {
  protected:
    // Waits until the package file holds at least size bytes, give or take the writer's
    // last block: the download writes block by block, so while the server holds its answer
    // the last bytes that came may wait in the writer until the stop.
    bool waitForPackageFile(std::uintmax_t size) const {
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            std::error_code error;
            if (fs::file_size(folder / "pack_2.rar", error) + 32768 >= size && !error)
                return true;
        }
        return false;
    }

    std::optional<int> waitForEnd() { return launcher.process().waitFor(90s); }
};

// A new build under the same address while a partial download waits on disk: the resume
// must start the file over, never put the new build's bytes after the old one's.
struct ChangeCase {
    const char* name;
    test::PackageOptions before, after; // the two builds' validators
    std::size_t afterSize;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

class PackageChangeTest : public FieldFaultsTest,
                          public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PackageChangeTest, TheResumeStartsOverWithTheNewBuild) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    const ChangeCase& c = GetParam();
    const std::string first = build(game.signedExe, 1),
                      second = build(game.signedExe, 2, c.afterSize);
    test::PackageOptions held = c.before;
    held.stallAfter = 300000;
    held.holdFor = 30s;
    publisher.publish("pack_2.rar", first, held);

    launcher.start("call installPack\nwaitfile " + launcher.word("stop") +
                   "\nclick stopBtn\nwaitfile " + launcher.word("again") +
                   "\ncall installPack\nwait 60000\n");
    ASSERT_TRUE(waitForPackageFile(300000)) << launcher.errors();
    launcher.say("stop");
    ASSERT_TRUE(launcher.waitForRecord(
        "set_style id=\"btnInstall\" name=\"display\" value=\"block\"", 10s));
    publisher.publish("pack_2.rar", second, c.after);
    launcher.say("again");

    ASSERT_EQ(waitForEnd(), 0) << launcher.errors();
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == second) << "no mix of two builds";
    EXPECT_TRUE(test::readFile(folder / "data.bin") == test::packageBytes(c.afterSize, 2));
    EXPECT_NE(launcher.errors().find("starting the download over: the server has another package"),
              std::string::npos)
        << launcher.errors();
    EXPECT_EQ(messages(launcher.errors()).back(), "game started");
}

const test::PackageOptions kBuild1{.etag = "\"build-1\"",
                                   .lastModified = "Mon, 14 Dec 2026 10:00:00 GMT"};
const test::PackageOptions kBuild2{.etag = "\"build-2\"",
                                   .lastModified = "Tue, 15 Dec 2026 10:00:00 GMT"};

INSTANTIATE_TEST_SUITE_P(
    Builds, PackageChangeTest,
    ::testing::Values(ChangeCase{"NewEntityTagAndDate", kBuild1, kBuild2, 900000},
                      ChangeCase{"NewDateAlone",
                                 {.lastModified = "Mon, 14 Dec 2026 10:00:00 GMT"},
                                 {.lastModified = "Tue, 15 Dec 2026 10:00:00 GMT"},
                                 900000},
                      ChangeCase{"NoValidatorsAnotherLength", {}, {}, 700000}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that takes the download's request and never answers: the stop ends the request
// at once, and the install pressed right after it goes ahead instead of waiting for the
// silent request to give up.
TEST_F(FieldFaultsTest, StopEndsARequestTheServerNeverAnswers) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    const std::string package = build(game.signedExe, 3);
    publisher.publish("pack_2.rar", package, {.holdFor = 60s, .silentHeads = 1});

    launcher.start("call installPack\nwaitfile " + launcher.word("stop") +
                   "\nclick stopBtn\ncall installPack\nwait 60000\n");
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         publisher.ranges().empty() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(publisher.ranges(), std::vector<std::string>{"bytes=0-"});
    std::this_thread::sleep_for(300ms); // the request now waits for its head
    const auto stopped = std::chrono::steady_clock::now();
    launcher.say("stop");

    ASSERT_EQ(waitForEnd(), 0) << launcher.errors();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 30s)
        << "the second install waited for the silent request";
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == package);
    EXPECT_EQ(publisher.ranges(), (std::vector<std::string>{"bytes=0-", "bytes=0-"}));
}

// Answers that end before the package's end: never taken for a finished download, never
// extracted; the next install resumes from what arrived.
struct ShortCase {
    const char* name;
    test::PackageOptions options;
};

void PrintTo(const ShortCase& c, std::ostream* out) {
    *out << c.name;
}

class ShortAnswerTest : public FieldFaultsTest, public ::testing::WithParamInterface<ShortCase> {};

constexpr std::int64_t kShortAt = 250000;

TEST_P(ShortAnswerTest, IsADroppedDownloadThatTheNextInstallResumes) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    const std::string package = build(game.signedExe, 4);
    publisher.publish("pack_2.rar", package, GetParam().options);

    launcher.start("call installPack\nwaitfile " + launcher.word("again") +
                   "\nclick stopBtn\ncall installPack\nwait 60000\n");
    ASSERT_TRUE(launcher.waitForErrors("the server's answer ended after " +
                                           std::to_string(kShortAt) + " of the package's " +
                                           std::to_string(package.size()) + " bytes",
                                       30s))
        << launcher.errors();
    EXPECT_EQ(launcher.errors().find("下载完成"), std::string::npos) << "not complete";
    publisher.setPackageOptions("pack_2.rar", {});
    launcher.say("again");

    ASSERT_EQ(waitForEnd(), 0) << launcher.errors();
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == package);
    EXPECT_EQ(publisher.ranges(),
              (std::vector<std::string>{"bytes=0-", "bytes=" + std::to_string(kShortAt) + "-"}));
    const auto said = messages(launcher.errors());
    EXPECT_EQ(std::count(said.begin(), said.end(), "start unrar"), 1) << launcher.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ShortAnswerTest,
    ::testing::Values(ShortCase{"PartialContentThatCoversLess", {.rangeCovers = kShortAt}},
                      ShortCase{"CloseWithoutLength",
                                {.dropAfter = kShortAt, .withoutLength = true}}),
    [](const auto& info) { return std::string(info.param.name); });

// A package damaged on the server: the install ends with the extraction's fatal line and
// sets the package aside, so that the next install, once the publisher has mended it,
// downloads it anew instead of extracting the damaged one again.
TEST_F(FieldFaultsTest, DamagedPackageIsSetAsideAndDownloadedAnew) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    const std::string good = build(game.signedExe, 5);
    std::string damaged = good;
    damaged[damaged.size() - 100000] ^= 0x20; // inside data.bin, the last entry
    publisher.publish("pack_2.rar", damaged);

    const auto first = launcher.run("call installPack\nwait 60000\n");
    EXPECT_EQ(first.exitCode, 1) << first.errors;
    EXPECT_NE(first.errors.find("CRC mismatch"), std::string::npos) << first.errors;
    EXPECT_NE(first.errors.find("damaged package C:/pack_2/pack_2.rar set aside as "
                                "C:/pack_2/pack_2.rar.damaged"),
              std::string::npos)
        << first.errors;
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar.damaged") == damaged);
    EXPECT_FALSE(fs::exists(folder / "pack_2.rar.resume"));

    publisher.publish("pack_2.rar", good);
    const auto second = launcher.run("call installPack\nwait 60000\n");
    EXPECT_EQ(second.exitCode, 0) << second.errors;
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == good);
    EXPECT_TRUE(test::readFile(folder / "data.bin") == test::packageBytes(900000, 5));
    EXPECT_EQ(messages(second.errors).back(), "game started");
}

// Start-up found no drive (the prefix's only drive was not there yet): nothing is written
// anywhere, the folder field stays empty, and the install chooses again when pressed.
TEST_F(FieldFaultsTest, NoDriveAtStartUpIsChosenAgainAtInstall) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    const std::string package = build(game.signedExe, 5);
    publisher.publish("pack_2.rar", package);
    launcher.prefix().addDrive('d', "../drive_d");

    launcher.start("waitfile " + launcher.word("install") + "\ncall installPack\nwaitfile " +
                   launcher.word("again") + "\nclick stopBtn\ncall installPack\nwait 60000\n");
    ASSERT_TRUE(launcher.waitForRecord("\nrun\n", 30s)) << launcher.errors();
    EXPECT_EQ(launcher.record().find("set_value"), std::string::npos) << "the field stays empty";
    launcher.say("install");
    ASSERT_TRUE(
        launcher.waitForRecord("set_style id=\"stopBtn\" name=\"display\" value=\"block\"", 30s));
    const std::string noRoom = "no drive has room for pack_2.rar (";
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::ranges::count_if(messages(launcher.errors()),
                               [&](const std::string& m) { return m.starts_with(noRoom); }) < 2 &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(std::ranges::count_if(messages(launcher.errors()),
                                    [&](const std::string& m) { return m.starts_with(noRoom); }),
              2)
        << launcher.errors();
    EXPECT_NE(launcher.errors().find("and the Wine prefix has no drive"), std::string::npos);
    EXPECT_TRUE(publisher.ranges().empty()) << "nothing downloaded";
    EXPECT_FALSE(fs::exists(launcher.prefix().path() / "drive_c")) << "nothing placed";

    fs::create_directories(launcher.prefix().path() / "drive_d");
    launcher.say("again");
    ASSERT_EQ(waitForEnd(), 0) << launcher.errors();
    EXPECT_TRUE(test::readFile(launcher.prefix().path() / "drive_d" / "pack_2" / "pack_2.rar") ==
                package);
    EXPECT_EQ(launcher.wine().input(), "cd /\nD:\ncd pack_2\nkorvane.exe\n");
    EXPECT_NE(launcher.record().find("set_value id=\"folderPath\" text=\"D:/pack_2\""),
              std::string::npos)
        << "the field shows where the game goes";
}

// A publisher that takes the install's requests and stays silent, before the download: the
// window keeps answering (a click waits for no request), and the stop ends the silent
// request at once instead of after the stall limit.
struct SilentCase {
    const char* name;
    void (*silence)(test::Publisher&); // holds the next request of that step for a minute
    std::string stoppedLine;
};

void PrintTo(const SilentCase& c, std::ostream* out) {
    *out << c.name;
}

class SilentStepTest : public FieldFaultsTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentStepTest, WindowAnswersAndTheStopEndsTheInstall) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    publisher.publish("pack_2.rar", build(game.signedExe, 4));

    // Start-up's own requests are answered; the silence begins with the install's.
    launcher.start("waitfile " + launcher.word("silent") +
                   "\ncall installPack\nwait 100\nclick gift\nwaitfile " + launcher.word("stop") +
                   "\nclick stopBtn\nwaitfile " + launcher.word("close") + "\nclose\n");
    ASSERT_TRUE(launcher.waitForRecord("show", 30s)) << launcher.errors();
    const std::size_t before = publisher.requests().size();
    GetParam().silence(publisher);
    launcher.say("silent");

    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         publisher.requests().size() == before && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    ASSERT_GT(publisher.requests().size(), before) << "the install asked nothing";
    EXPECT_TRUE(launcher.waitForRecord("click id=\"gift\"", 10s))
        << "the window took no click while the publisher was silent";

    const auto stopped = std::chrono::steady_clock::now();
    launcher.say("stop");
    EXPECT_TRUE(launcher.waitForErrors(GetParam().stoppedLine, 20s)) << launcher.errors();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 20s);
    launcher.say("close");

    ASSERT_EQ(waitForEnd(), 0) << launcher.errors();
    EXPECT_EQ(messages(launcher.errors()), std::vector<std::string>{GetParam().stoppedLine});
    EXPECT_TRUE(publisher.ranges().empty()) << "no download after the stop";
    EXPECT_FALSE(launcher.wine().ran());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SilentStepTest,
    ::testing::Values(SilentCase{"LinkLookup", [](test::Publisher& p) { p.holdPage(1, 60s); },
                                 "install stopped during the link lookup"},
                      SilentCase{"Probes",
                                 [](test::Publisher& p) { p.holdPackage("pack_2.rar", 1, 60s); },
                                 "install stopped during the probes of " +
                                     test::Publisher::packageUrl("pack_2.rar")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvane
