#include "support/files.hpp"
#include "support/launcher_test.hpp"
#include "support/package_bytes.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

// The programs the launcher starts get their standard streams and nothing else, however
// many connections the launcher holds at that moment: a descriptor inherited by Wine's
// server would outlive the launcher by a minute and keep the publisher's connection open.
// The stand-ins list their descriptors as they start (support/stand_ins.hpp).
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The launcher's sockets now, from its descriptor table.
int openSockets(pid_t pid) {
    int sockets = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        if (fs::read_symlink(entry.path(), error).string().starts_with("socket:"))
            ++sockets;
    return sockets;
}

using ChildStreamsTest = test::HeadlessLauncherTest;

// Two links: the first one's download stalls and holds its connection open, while the
// second installs, hands over to the game and makes its shortcut. (Both go to the install
// folder start-up showed, the last link's.)
TEST_F(ChildStreamsTest, WineGetsOnlyItsStreamsWhileADownloadHoldsItsConnection) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    publisher.publish("pack_3.rar", test::packageBytes(600000, 3),
                      {.stallAfter = 100000, .holdFor = 60s});
    publisher.publish("pack_2.rar", test::gamePackage(game.signedExe, {}));
    launcher.wine().write({.waitsForWord = true});

    launcher.start("call installPack\nwait 60000\n");
    ASSERT_TRUE(test::waitForFileSize(folder / "pack_3.rar", 100000 - 32768)) << launcher.errors();
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !launcher.wine().ran() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(launcher.wine().ran()) << launcher.errors();
    EXPECT_GE(openSockets(launcher.process().pid()), 1) << "the stalled download's connection";

    EXPECT_EQ(launcher.wine().inherited("cmd"), std::vector<std::string>{});
    EXPECT_EQ(launcher.wine().inherited("wineserver"), std::vector<std::string>{});
    EXPECT_EQ(launcher.wine().inherited("wineboot"), std::vector<std::string>{});
    launcher.wine().letEnd();
    EXPECT_EQ(launcher.process().waitFor(60s), 0) << launcher.errors();
    // The shortcut's desktop folder, asked for once the game runs, the download still held.
    ASSERT_TRUE(launcher.userDirs().ran()) << launcher.errors();
    EXPECT_EQ(launcher.userDirs().inherited(), std::vector<std::string>{});
}

TEST_F(ChildStreamsTest, TheBrowserGetsOnlyItsStreamsDuringADownload) {
    publisher.publish("pack_2.rar", test::packageBytes(600000, 2),
                      {.stallAfter = 100000, .holdFor = 60s});

    launcher.start("call installPack\nwaitfile " + launcher.word("gift") + "\nclick gift\n" +
                   "waitfile " + launcher.word("close") + "\nclose\n");
    ASSERT_TRUE(test::waitForFileSize(folder / "pack_2.rar", 100000 - 32768)) << launcher.errors();
    ASSERT_GE(openSockets(launcher.process().pid()), 1) << "the stalled download's connection";
    launcher.say("gift");
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !launcher.opener().ran() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(launcher.opener().ran()) << launcher.errors();

    EXPECT_EQ(launcher.opener().inherited(), std::vector<std::string>{});
    launcher.say("close");
    EXPECT_EQ(launcher.process().waitFor(60s), 0) << launcher.errors();
}

} // namespace
} // namespace korvane
