/*
 * Runs the launcher program and checks what it leaves behind: the exit code, the error output, the
 * files on the prefix's drive C and the engine's record of calls. The fixture joins a publisher
 * that serves the package to a launcher that reaches it by proxy. A typical test first changes the
 * publisher, the disk or the environment, then runs the launcher, then looks up exact record lines
 * with indexOf, where a lower index means an earlier call.
 */
#include "support/files.hpp"
#include "support/launcher_run.hpp"
#include "support/package_bytes.hpp"
#include "support/publisher.hpp"
#include "support/run_program.hpp"
#include "support/text.hpp"

#include <korvane/settings.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

// The real launcher binary, run against the headless engine module, a local publisher
// reached through HTTP_PROXY, and a Wine prefix of its own.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::lines;

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so a missing headless
        // launcher gives skipped tests, not failed ones.
        if (std::string why = test::HeadlessLauncher::unavailable(); !why.empty())
            GTEST_SKIP() << why;
        publisher.publish("pack_2.rar", package);
    }

    fs::path driveC() { return launcher.prefix().driveC(); }
    // Where line occurs in the record, or -1.
    long indexOf(const std::string& line) const { return launcher.recordIndex(line); }

    test::Publisher publisher;
    // Must stay below publisher: members are built in declaration order, and this constructor
    // reads the publisher's proxy address.
    test::HeadlessLauncher launcher{publisher};
    // The page shows this size as 97.656 KB, since 100000 / 1024 = 97.65625.
    const std::string package = test::packageBytes(100000);
};

TEST_F(StartupTest, FirstRunCreatesTheFolderAndShowsTheEmptyProgressBeforeTheWindow) {
    auto result = launcher.run();
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");

    EXPECT_TRUE(fs::is_directory(driveC() / "pack_2"));
    EXPECT_EQ(fs::file_size(driveC() / "pack_2" / "pack_2.rar"), 0u);

    long created = indexOf("create_window flags=662 rect=0,0,728,624");
    long folder = indexOf("set_value id=\"folderPath\" text=\"C:/pack_2\"");
    long readBack = indexOf("get_value id=\"folderPath\" text=\"C:/pack_2\"");
    long shown = indexOf("show");
    // A missing line has index -1, which would pass as earlier than anything. Once created is
    // known to be found, the chain of comparisons proves that the other three lines are present
    // too.
    ASSERT_GE(created, 0);
    EXPECT_LT(created, folder);
    EXPECT_LT(folder, readBack) << "the install button reads the folder the discovery wrote";
    EXPECT_LT(readBack, shown);
    EXPECT_GE(indexOf("set_style id=\"speedValue\" name=\"width\" value=\"0%\" posted"), 0);
    EXPECT_GE(indexOf("set_html id=\"speedValue\" markup=\"<span>0%</span>\" posted"), 0);
    EXPECT_GE(indexOf("set_html id=\"totalVal\" markup=\"<span>0 Bytes/97.656 KB</span>\" posted"),
              0);
    EXPECT_GE(indexOf("define_function name=\"installPack\""), 0);
    EXPECT_GE(indexOf("define_function name=\"handleOpenAds\""), 0);
    EXPECT_GE(indexOf("on_click id=\"gift\""), 0);
    EXPECT_GE(indexOf("on_click id=\"stopBtn\""), 0);
}

TEST_F(StartupTest, SecondRunShowsWhatIsAlreadyOnDisk) {
    fs::create_directories(driveC() / "pack_2");
    // A quarter of the package: 25000 of 100000 bytes gives 25%, and 25000 / 1024 gives 24.414 KB.
    // The size check after the run shows that startup leaves the partial file at its length.
    test::writeFile(driveC() / "pack_2" / "pack_2.rar", package.substr(0, 25000));
    auto result = launcher.run();
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(fs::file_size(driveC() / "pack_2" / "pack_2.rar"), 25000u);
    EXPECT_GE(indexOf("set_style id=\"speedValue\" name=\"width\" value=\"25%\" posted"), 0);
    EXPECT_GE(
        indexOf("set_html id=\"totalVal\" markup=\"<span>24.414 KB/97.656 KB</span>\" posted"), 0);
}

TEST_F(StartupTest, TwoLinksAreHandledInPageOrderAndTheLastOneStays) {
    publisher.publish("pack_a.rar", package);
    publisher.publish("pack_b.rar", package.substr(0, 50000));
    // Leaves out pack_2.rar, which SetUp has already published.
    publisher.listOnly({"pack_a.rar", "pack_b.rar"});
    auto result = launcher.run();
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    long first = indexOf("set_value id=\"folderPath\" text=\"C:/pack_a\"");
    long second = indexOf("set_value id=\"folderPath\" text=\"C:/pack_b\"");
    ASSERT_GE(first, 0);
    EXPECT_LT(first, second);
    EXPECT_GE(indexOf("get_value id=\"folderPath\" text=\"C:/pack_b\""), 0);
    EXPECT_TRUE(fs::exists(driveC() / "pack_a" / "pack_a.rar"));
    EXPECT_TRUE(fs::exists(driveC() / "pack_b" / "pack_b.rar"));
}

TEST_F(StartupTest, UnreachablePublisherStillShowsTheWindow) {
    std::string closed;
    {
        // The server lives just long enough to hand out an address; after this block it no longer
        // answers there.
        test::TestServer gone;
        closed = gone.proxyUrl();
    }
    // Replaces the address of the fixture's publisher, because variables set this way are applied
    // last.
    launcher.setEnvironment("HTTP_PROXY", closed);
    auto result = launcher.run();
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_GE(indexOf("show"), 0);
    EXPECT_EQ(indexOf("set_value id=\"folderPath\" text=\"C:/pack_2\""), -1);
    EXPECT_GE(indexOf("get_value id=\"folderPath\" text=\"\""), 0);
    EXPECT_FALSE(fs::exists(driveC() / "pack_2"));
    EXPECT_EQ(lines(result.errors).size(), 1u)
        << "one line for the failed fetch: " << result.errors;
}

TEST_F(StartupTest, WindowThatCannotBeCreatedIsFatal) {
    launcher.setEnvironment("KORVANE_HEADLESS_CREATE_ERROR", "1400");
    auto result = launcher.run();
    EXPECT_EQ(result.exitCode, 1);
    // regex_match has to cover the whole error output, so an extra line before or after this one
    // fails the test as well.
    EXPECT_TRUE(std::regex_match(
        result.errors, std::regex(test::kLogStamp + "Sciter CreateWindow failed \\[1400\\]\n")))
        << result.errors;
    EXPECT_TRUE(publisher.requests().empty()) << "nothing is fetched without a window";
}

TEST_F(StartupTest, MissingEngineModuleEndsWithItsMessage) {
    // The copy runs from the work folder, so it cannot rely on what lies beside the original.
    // run() would start the original binary, hence the direct runProgram below.
    const fs::path alone = launcher.work().path() / "korvane-launcher";
    fs::copy_file(launcher.binary(), alone);
    fs::permissions(alone, fs::perms::owner_all);
    // The kit's prefix and HOME: the disk inventory comes before the engine.
    test::Environment environment = launcher.environment();
    environment["DISPLAY"] = std::nullopt;
    environment["WAYLAND_DISPLAY"] = std::nullopt;
    auto result = test::runProgram(alone.string(), {}, environment, 30s);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.errors, "Sciter engine not found, quiting\n");
}

TEST_F(StartupTest, ButtonsAndLinksReachTheirHandlers) {
    // The gift click and the first call each open an address. The call without an argument returns
    // undefined and logs nothing, while 42 and the file address are refused with one log line
    // each, which makes the two lines counted below.
    auto result = launcher.run("click gift\n"
                               "call handleOpenAds \"https://ads.example/offer?id=1\" \"ignored\"\n"
                               "call handleOpenAds\n"
                               "call handleOpenAds 42\n"
                               "call handleOpenAds \"file:///etc/passwd\"\n"
                               "click stopBtn\n"
                               "close\n");
    EXPECT_EQ(result.exitCode, 0) << result.errors;

    std::vector<std::string> expected = {settings::promotionUrl, "https://ads.example/offer?id=1"};
    std::vector<std::string> seen;
    // The opened addresses may be recorded after the launcher has exited, so this polls for up to
    // 100 * 50 ms = 5 seconds and stops early once both are there.
    for (int i = 0; i < 100 && seen.size() < expected.size(); ++i) {
        std::this_thread::sleep_for(50ms);
        seen = launcher.opener().addresses();
    }
    // Each address goes to a program of its own; they may finish in either order.
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);

    auto log = lines(result.errors);
    ASSERT_EQ(log.size(), 2u) << result.errors;
    EXPECT_NE(log[0].find("not opening \"42\""), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("not opening \"file:///etc/passwd\""), std::string::npos) << log[1];

    EXPECT_GE(indexOf("call name=\"handleOpenAds\" args=[] result=undefined"), 0);
    long install = indexOf("set_style id=\"btnInstall\" name=\"display\" value=\"block\"");
    long stop = indexOf("set_style id=\"stopBtn\" name=\"display\" value=\"none\"");
    EXPECT_GE(install, 0);
    EXPECT_GT(stop, install);
}

} // namespace
} // namespace korvane
