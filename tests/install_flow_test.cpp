/*
 * Installs a small generated game package end to end and judges the run from outside: by exit
 * code, messages on stderr, files left in the install folder, and the arguments and input wine was
 * given. A test publishes pack_2.rar and makes the launcher trust the game, then hands it a short
 * script of calls, clicks and waits. The run call returns the finished result, so whatever shapes
 * the run has to be set up before it. The failure tests each change one ingredient, such as the
 * archive, the signature, PATH or the desktop folder, and pin how far the install still gets.
 */
#include "support/files.hpp"
#include "support/launcher_run.hpp"
#include "support/launcher_test.hpp"
#include "support/package_bytes.hpp"
#include "support/publisher.hpp"
#include "support/signed_pe.hpp"
#include "support/text.hpp"

#include "finish/shortcut.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

// From the install click to the running game: the real launcher with the headless engine,
// a local publisher through HTTP_PROXY, a Wine prefix of its own and a stand-in for wine
// that notes what it was asked to run.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::messages;

// The game and some data, nested.
std::string package(const fs::path& exe) {
    // The list gives data a directory entry but data/maps none, so world.bin also needs its parent
    // folder created. sound.bin comes last, and its 300000 bytes are what the damaged archive test
    // cuts into.
    return test::gamePackage(
        exe, {{.path = "data", .kind = test::RarEntryKind::directory},
              {.path = "data/maps/world.bin", .data = test::packageBytes(600000, 1)},
              {.path = "data/sound.bin", .data = test::packageBytes(300000, 2)}});
}

using InstallFlowTest = test::HeadlessLauncherTest;

TEST_F(InstallFlowTest, ClickToRunningGame) {
    KORVANE_SIGNED_GAME(game);
    const std::string rar = package(game.signedExe);
    publisher.publish("pack_2.rar", rar);
    launcher.trust(game);

    auto result = launcher.run("call installPack\nwait 60000\n");
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    // The whole list is compared, so an extra warning or a changed order fails as surely as a
    // missing message.
    EXPECT_EQ(messages(result.errors),
              (std::vector<std::string>{"下载完成", "start unrar", "end unrar", "game started"}))
        << result.errors;

    // EXPECT_TRUE around == is deliberate in effect: EXPECT_EQ would print both files, hundreds of
    // kilobytes of binary, on a mismatch.
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == rar);
    EXPECT_TRUE(test::readFile(folder / "korvane.exe") == test::readFile(game.signedExe));
    EXPECT_EQ(fs::file_size(folder / "data" / "maps" / "world.bin"), 600000u);
    EXPECT_EQ(launcher.wine().arguments(), "cmd\n");
    // The folder follows from the package name: pack_2.rar goes to C:/pack_2, hence the change to
    // C: and then to pack_2 before korvane.exe is named.
    EXPECT_EQ(launcher.wine().input(), "cd /\nC:\ncd pack_2\nkorvane.exe\n");
    EXPECT_EQ(test::readFile(folder / "shortcut.bat"), shortcutScript("C:/pack_2/korvane.exe"));
    EXPECT_TRUE(fs::exists(launcher.home() / "Desktop" / "korvane.exe.desktop"));

    // The updates are searched for one by one, so their order is not checked. The last two must
    // carry the posted mark; as find accepts any text after a match, the first two would pass with
    // or without it.
    std::string page = launcher.record();
    for (const char* update :
         {"set_style id=\"btnInstall\" name=\"display\" value=\"none\"",
          "set_style id=\"stopBtn\" name=\"display\" value=\"block\"",
          "set_html id=\"totalVal\" markup=\"<span>解压中</span>\" posted",
          "set_attribute id=\"stopBtn\" name=\"disabled\" value=\"disabled\" posted"})
        EXPECT_NE(page.find(update), std::string::npos) << update << "\n" << page;
}

TEST_F(InstallFlowTest, StopAndInstallAgainResumesToTheSamePackage) {
    KORVANE_SIGNED_GAME(game);
    const std::string rar = package(game.signedExe);
    // The server pauses after 200000 bytes of every answer, long enough to stop there.
    publisher.publish("pack_2.rar", rar,
                      {.stallAfter = 200000, .holdFor = 1500ms, .resumeAfterHold = true});
    launcher.trust(game);

    // The stop at about 700 ms falls inside the 1500 ms pause, when at most 200000 bytes of the
    // answer have been sent. The following 2500 ms outlast the remaining 800 ms or so of that
    // pause before the second install begins.
    auto result = launcher.run("call installPack\n"
                               "wait 700\n"
                               "click stopBtn\n"
                               "wait 2500\n"
                               "call installPack\n"
                               "wait 60000\n");
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == rar);
    EXPECT_EQ(launcher.wine().arguments(), "cmd\n");

    std::vector<std::string> ranges = publisher.ranges();
    // One download request for each install. The second offset is only required to differ from
    // zero, because how many bytes had reached the disk at the stop depends on timing.
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "bytes=0-");
    EXPECT_NE(ranges[1], "bytes=0-") << "the second install resumes";
    // Four lines are what one uninterrupted install logs, so a line added by the stop or by
    // resuming would show up here.
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 4) << result.errors;
}

TEST_F(InstallFlowTest, DamagedArchiveEndsWithTheExtractorsErrorAndNoStart) {
    KORVANE_SIGNED_GAME(game);
    // Cut short inside the last entry: what a package damaged in transit looks like.
    std::string rar = package(game.signedExe);
    // The shortened bytes are published as the complete package, so the download has nothing to
    // miss and the damage comes to light during extraction.
    publisher.publish("pack_2.rar", rar.substr(0, rar.size() - 100000));
    launcher.trust(game);

    auto result = launcher.run("call installPack\nwait 60000\n");
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    auto log = messages(result.errors);
    // ASSERT leaves the test on a wrong count, which keeps the indexing below within the vector.
    // The first and last messages are counted but their text is left open.
    ASSERT_EQ(log.size(), 5u) << result.errors;
    EXPECT_EQ(log[1], "start unrar");
    EXPECT_EQ(log[2], "end unrar");
    EXPECT_EQ(log[3], "damaged package C:/pack_2/pack_2.rar set aside as "
                      "C:/pack_2/pack_2.rar.damaged; the next install downloads it anew");
    EXPECT_FALSE(launcher.wine().ran()) << "the game is not started";
    // Under its own name the damaged file would be measured as bytes already present and the next
    // install would build on it; the rename prevents that.
    EXPECT_FALSE(fs::exists(folder / "pack_2.rar")) << "the next install downloads it anew";
    EXPECT_TRUE(fs::exists(folder / "pack_2.rar.damaged"));
}

// A shortcut.bat in the package is extracted, and the launcher's lines follow it as they
// follow an earlier run's.
TEST_F(InstallFlowTest, ShortcutScriptInThePackageIsAppendedTo) {
    KORVANE_SIGNED_GAME(game);
    const std::string own = "@echo off\r\nexit\r\n";
    publisher.publish("pack_2.rar",
                      test::gamePackage(game.signedExe, {{.path = "shortcut.bat", .data = own}}));
    launcher.trust(game);

    auto result = launcher.run("call installPack\nwait 60000\n");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    // Equality to the byte: the packed script keeps its CRLF line ends, and the launcher's text
    // starts directly behind them instead of replacing them.
    EXPECT_EQ(test::readFile(folder / "shortcut.bat"),
              own + shortcutScript("C:/pack_2/korvane.exe"));
}

TEST_F(InstallFlowTest, UnsignedGameIsOneLogLineAndNoStart) {
    KORVANE_SIGNED_GAME(game);
    publisher.publish("pack_2.rar", package(game.unsignedExe));
    launcher.trust(game);

    auto result = launcher.run("call installPack\nwait 60000\n");
    // Unlike a damaged archive, which ends with 1, a game refused for its signature still ends
    // with 0.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    auto log = messages(result.errors);
    ASSERT_EQ(log.size(), 4u) << result.errors;
    // The refusal takes the place of the "game started" message. Its wording is free as long as it
    // names the executable.
    EXPECT_NE(log[3].find("C:/pack_2/korvane.exe"), std::string::npos) << log[3];
    EXPECT_FALSE(launcher.wine().ran());
    EXPECT_FALSE(fs::exists(folder / "shortcut.bat"));
}

// The third way the hand-over can go: a verified game whose interpreter cannot be had at
// all. That is the launcher's fatal line, after the extraction, with no shortcut made.
TEST_F(InstallFlowTest, InterpreterThatCannotStartIsAFatalLineAndNoShortcut) {
    KORVANE_SIGNED_GAME(game);
    publisher.publish("pack_2.rar", package(game.signedExe));
    launcher.trust(game);
    // No wine on the search path, neither the kit's stand-in nor the system's.
    const fs::path nothing = launcher.work().path() / "no-programs";
    fs::create_directory(nothing);
    // The empty folder becomes the entire search path, and it must be set before the run so that
    // the launcher looks for wine there.
    launcher.setEnvironment("PATH", nothing.string());

    auto result = launcher.run("call installPack\nwait 60000\n");
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    auto log = messages(result.errors);
    ASSERT_FALSE(log.empty()) << result.errors;
    EXPECT_EQ(log.back(), "the game cannot be started: start wine: No such file or directory")
        << result.errors;
    // Shows that the failure came after a completed extraction, which is also why korvane.exe is
    // expected on disk below.
    EXPECT_NE(std::find(log.begin(), log.end(), "end unrar"), log.end()) << result.errors;
    EXPECT_TRUE(test::readFile(folder / "korvane.exe") == test::readFile(game.signedExe));
    EXPECT_FALSE(launcher.wine().ran());
    EXPECT_FALSE(fs::exists(folder / "shortcut.bat"));
    EXPECT_FALSE(fs::exists(launcher.home() / "Desktop" / "korvane.exe.desktop"));
}

TEST_F(InstallFlowTest, ShortcutThatCannotBeMadeIsOneLineAfterTheGamesOwn) {
    KORVANE_SIGNED_GAME(game);
    publisher.publish("pack_2.rar", package(game.signedExe));
    launcher.trust(game);
    // A regular file called Desktop keeps a folder of that name from being created, so the desktop
    // entry has nowhere to go.
    test::writeFile(launcher.home() / "Desktop", "a file where the desktop folder should be");

    auto result = launcher.run("call installPack\nwait 60000\n");
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    auto log = messages(result.errors);
    ASSERT_EQ(log.size(), 5u) << result.errors;
    // The fixed positions pin the order: the game is started first and the shortcut's failure is
    // reported after it, without changing the exit code or costing shortcut.bat.
    EXPECT_EQ(log[3], "game started") << result.errors;
    EXPECT_NE(log[4].find("desktop shortcut"), std::string::npos) << result.errors;
    EXPECT_EQ(test::readFile(folder / "shortcut.bat"), shortcutScript("C:/pack_2/korvane.exe"));
}

} // namespace
} // namespace korvane
