#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/signed_pe.hpp"
#include "support/stand_ins.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"
#include "support/wine_prefix.hpp"

#include "finish/game_start.hpp"
#include "finish/shortcut.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::kLogStamp;
using test::ScopedEnv;
using test::TempDir;

class GameStartTest : public ::testing::Test {
  protected:
    test::WinePrefix prefix;
    TempDir home, tools;
    ScopedEnv winePrefix{"WINEPREFIX", prefix.str()};
    ScopedEnv user{"HOME", home.str()};
    // Empty until a test needs its own search path; the real Wine test leaves it so.
    std::optional<ScopedEnv> path;
    fs::path folder = prefix.onDisk("C:/pack_2");
    test::FakeWine wine{tools.path() / "bin", tools.path() / "calls"};

    void SetUp() override { fs::create_directories(folder); }

    // The stand-in for wine prints output and ends with status.
    void fakeWine(const std::string& output, int status) {
        wine.write({.output = output, .status = status});
        path.emplace("PATH", test::searchPathWith(tools.path() / "bin"));
    }

    // Starts the game in installFolder; the log it wrote, and how it went.
    std::pair<std::string, GameStart> startAndLog(const std::string& installFolder) {
        testing::internal::CaptureStderr();
        ErrorOr<GameStart> started = startKorvane(installFolder);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(started) << started.error().message;
        return {log, started.value_or(GameStart{})};
    }
};

TEST_F(GameStartTest, SignedGameIsStartedInItsFolderAndGetsAShortcut) {
    KORVANE_SIGNED_GAME(game);
    test::TrustTestRoot trust(game);
    fs::copy_file(game.signedExe, folder / "korvane.exe");
    fakeWine("Z:\\>korvane running\r\nsecond line\r\n", 0);

    auto [log, start] = startAndLog("C:/pack_2");
    EXPECT_EQ(start.outcome, GameStart::Outcome::started);
    EXPECT_TRUE(
        std::regex_match(log, std::regex(kLogStamp + "Z:\\\\>korvane running\r\nsecond line\r\n")))
        << log;
    EXPECT_EQ(wine.arguments(), "cmd\n");
    EXPECT_EQ(wine.input(), "cd /\nC:\ncd pack_2\nkorvane.exe\n");
    EXPECT_EQ(test::readFile(folder / "shortcut.bat"), shortcutScript("C:/pack_2/korvane.exe"));
    EXPECT_TRUE(fs::exists(home.path() / "Desktop" / "korvane.exe.desktop"));
}

TEST_F(GameStartTest, FailingInterpreterIsLoggedAndTheShortcutStillMade) {
    KORVANE_SIGNED_GAME(game);
    test::TrustTestRoot trust(game);
    fs::copy_file(game.signedExe, folder / "korvane.exe");
    fakeWine("", 3);

    auto [log, start] = startAndLog("C:/pack_2");
    EXPECT_EQ(start.outcome, GameStart::Outcome::started) << "the game's own status is its own";
    EXPECT_TRUE(std::regex_match(
        log,
        std::regex(kLogStamp + "Command finished with error: exit status 3\n" + kLogStamp + "\n")))
        << log;
    EXPECT_TRUE(fs::exists(folder / "shortcut.bat"));
}

// Refused, with the reason naming the game, for the caller to log: nothing logged here,
// nothing started, no shortcut.
TEST_F(GameStartTest, UnverifiedGameIsRefusedAndNeverStarted) {
    KORVANE_SIGNED_GAME(game);
    test::TrustTestRoot trust(game);
    fakeWine("", 0);
    struct Case {
        const char* name;
        fs::path exe; // empty: no game at all
    };
    const Case cases[] = {{"unsigned", game.unsignedExe},
                          {"signed under another root", game.otherRootExe},
                          {"missing", {}}};
    for (const Case& c : cases) {
        fs::remove(folder / "korvane.exe");
        if (!c.exe.empty())
            fs::copy_file(c.exe, folder / "korvane.exe");
        auto [log, start] = startAndLog("C:/pack_2");
        EXPECT_EQ(log, "") << c.name;
        EXPECT_EQ(start.outcome, GameStart::Outcome::refused) << c.name;
        EXPECT_NE(start.refusal.find("C:/pack_2/korvane.exe"), std::string::npos)
            << c.name << ": " << start.refusal;
        EXPECT_FALSE(wine.ran()) << c.name << ": no interpreter";
        EXPECT_FALSE(fs::exists(folder / "shortcut.bat")) << c.name << ": no shortcut";
    }
}

TEST_F(GameStartTest, InstallFolderWithoutAFolderNameStartsNothing) {
    KORVANE_SIGNED_GAME(game);
    test::TrustTestRoot trust(game);
    fs::copy_file(game.signedExe, prefix.driveC() / "korvane.exe");
    fakeWine("", 0);
    auto [log, start] = startAndLog("C:");
    EXPECT_EQ(start.outcome, GameStart::Outcome::refused);
    EXPECT_NE(start.refusal.find("names no drive and folder"), std::string::npos) << start.refusal;
    EXPECT_FALSE(wine.ran());
}

TEST_F(GameStartTest, InterpreterThatCannotStartIsTheError) {
    KORVANE_SIGNED_GAME(game);
    test::TrustTestRoot trust(game);
    fs::copy_file(game.signedExe, folder / "korvane.exe");
    path.emplace("PATH", tools.str());
    ErrorOr<GameStart> started = startKorvane("C:/pack_2");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "start wine: No such file or directory");
    EXPECT_FALSE(fs::exists(folder / "shortcut.bat")) << "no shortcut without a game";
}

// The real thing: Wine's cmd changes into C:/pack_2 of a fresh prefix and runs the signed
// program there.
TEST_F(GameStartTest, RealWineRunsTheGameInTheInstallFolder) {
    KORVANE_SIGNED_GAME(game);
    if (std::system("command -v wine > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "wine is not installed";
    test::TrustTestRoot trust(game);
    fs::copy_file(game.signedExe, folder / "korvane.exe");
    ScopedEnv quiet("WINEDEBUG", "-all");
    ScopedEnv noDisplay("DISPLAY", std::nullopt);

    auto [log, start] = startAndLog("C:/pack_2");
    EXPECT_EQ(start.outcome, GameStart::Outcome::started);
    std::string ran = test::readFile(folder / "korvane_ran.txt");
    EXPECT_NE(ran.find("korvane running in C:\\pack_2"), std::string::npos)
        << "game output: " << ran << "\nlog: " << log;
    EXPECT_NE(log.find("korvane running in C:\\pack_2"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(folder / "shortcut.bat"));
    // Leave no Wine server behind for this prefix.
    std::system(("WINEPREFIX='" + prefix.str() + "' wineserver -k > /dev/null 2>&1").c_str());
}

} // namespace
} // namespace korvane
