/*
 * Runs the headless launcher on a log folder that holds nothing, earlier logs or an obstacle, then
 * compares what is left there with the captured standard error. The fixture points the launcher's
 * proxy at an address where nothing listens, so an ordinary run writes exactly one message. The
 * tests count on that number, so an extra message from the launcher makes them fail.
 */
#include "support/files.hpp"
#include "support/launcher_run.hpp"
#include "support/launcher_test.hpp"
#include "support/test_server.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

// The log file a player can find and attach to a report: the real launcher writes the same
// entries there as on standard error, keeps the last five runs, and runs on without it.
namespace korvane {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public test::HeadlessLauncherTest {
  protected:
    // A publisher that cannot be reached: the run logs its one line and goes on.
    void SetUp() override {
        test::HeadlessLauncherTest::SetUp();
        std::string closed;
        {
            // The server is destroyed at the end of this block, while its address lives on in
            // closed, so nothing answers there during the run.
            test::TestServer gone;
            closed = gone.proxyUrl();
        }
        launcher.setEnvironment("HTTP_PROXY", closed);
    }

    fs::path folder() const { return launcher.logFile().parent_path(); }
    fs::path earlier(int run) const {
        return folder() / ("launcher." + std::to_string(run) + ".log");
    }
};

TEST_F(LogFileTest, TheFileHoldsWhatStandardErrorGotAlsoOnTheFatalPath) {
    struct Case {
        const char* name;
        std::optional<std::string> createError;
        int exitCode;
    };
    const Case cases[] = {{"a run that ends normally", std::nullopt, 0},
                          {"a fatal line", "1400", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        launcher.setEnvironment("KORVANE_HEADLESS_CREATE_ERROR", c.createError);
        auto result = launcher.run();
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
        // One message in either case: the unreachable publisher's in the normal run, the fatal
        // line in the other.
        EXPECT_EQ(test::messages(result.errors).size(), 1u) << result.errors;
        EXPECT_EQ(test::readFile(launcher.logFile()), result.errors);
    }
}

TEST_F(LogFileTest, StartUpMovesTheEarlierRunsOnAndKeepsFive) {
    fs::create_directories(folder());
    test::writeFile(launcher.logFile(), "run 5\n");
    // The number in a name is the run's age, the contents its order: launcher.1.log holds run 4
    // and launcher.4.log run 1. After the launch launcher.1.log must hold run 5, and run 1 is
    // dropped.
    for (int run = 1; run <= 4; ++run)
        test::writeFile(earlier(run), "run " + std::to_string(5 - run) + "\n");

    auto result = launcher.run();
    EXPECT_EQ(result.exitCode, 0) << result.errors;

    EXPECT_EQ(test::readFile(launcher.logFile()), result.errors);
    for (int run = 1; run <= 4; ++run)
        EXPECT_EQ(test::readFile(earlier(run)), "run " + std::to_string(6 - run) + "\n") << run;
    EXPECT_FALSE(fs::exists(earlier(5))) << "the oldest run is gone";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 5);
}

TEST_F(LogFileTest, AFileThatCannotBeMadeIsSaidOnceAndTheLauncherRunsOn) {
    const fs::path state = launcher.work().path() / "state";
    struct Case {
        const char* name;
        void (*arrange)(const fs::path& state);
    };
    const Case cases[] = {
        {"the state folder is a file",
         [](const fs::path& state) { test::writeFile(state, "not a folder"); }},
        {"the log's own folder is a file",
         [](const fs::path& state) {
             fs::create_directories(state);
             test::writeFile(state / "korvane", "not a folder");
         }},
        {"the log's name leads into a folder that is not there",
         [](const fs::path& state) {
             fs::create_directories(state / "korvane");
             // The target is relative to the link's own folder, where gone does not exist, so the
             // log cannot be created through the link.
             fs::create_symlink("gone/launcher.log", state / "korvane" / "launcher.log");
         }},
    };
    launcher.setEnvironment("XDG_STATE_HOME", state.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left a plain file at this path, on which create_directories
        // would fail.
        fs::remove_all(state);
        c.arrange(state);
        auto result = launcher.run();
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_GE(launcher.recordIndex("show"), 0) << "the window still comes";
        const auto said = test::messages(result.errors);
        // The complaint comes first, then the publisher's message; stopping here on a wrong count
        // also keeps said[0] valid.
        ASSERT_EQ(said.size(), 2u) << result.errors;
        EXPECT_TRUE(std::regex_match(
            said[0], std::regex("no log file: .+; the log goes to standard error only")))
            << said[0];
    }
}

} // namespace
} // namespace korvane
