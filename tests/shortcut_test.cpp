#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_prefix.hpp"

#include "finish/game_start.hpp"
#include "finish/shortcut.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(GameStartInput, FourLinesEachEndedByALineFeed) {
    // The lines take 5 + 3 + 10 + 12 = 30 bytes with their line feeds. An empty drive still leaves
    // its line, so there are four either way.
    EXPECT_EQ(interpreterInput("D:", "pack_2"), "cd /\nD:\ncd pack_2\nkorvane.exe\n");
    EXPECT_EQ(interpreterInput("D:", "pack_2").size(), 30u);
    EXPECT_EQ(interpreterInput("", "pack_2"), "cd /\n\ncd pack_2\nkorvane.exe\n");
}

// Inside the parenthesised echo block a bare ")" would end the block, hence "^)"; "^&" likewise
// keeps the "&" as text.
const char* const kExpectedScript =
    "@echo off\r\n"
    "set Program=D:/pack_2/korvane.exe\r\n"
    "set LnkName=korvane.exe\r\n"
    "set WorkDir=D:/pack_2\r\n"
    "if not defined WorkDir call:GetWorkDir \"%Program%\"\r\n"
    "(echo Set WshShell=CreateObject(\"WScript.Shell\"^)\r\n"
    "echo strDesKtop=WshShell.SpecialFolders(\"DesKtop\"^)\r\n"
    "echo Set oShellLink=WshShell.CreateShortcut(strDesKtop^&\"\\%LnkName%.lnk\"^)\r\n"
    "echo oShellLink.TargetPath=\"%Program%\"\r\n"
    "echo oShellLink.WorkingDirectory=\"%WorkDir%\"\r\n"
    "echo oShellLink.WindowStyle=1\r\n"
    "echo oShellLink.Save)>makelnk.vbs\r\n"
    "makelnk.vbs\r\n"
    "del /f /q makelnk.vbs\r\n"
    "exit\r\n"
    "goto :eof\r\n"
    "set WorkDir=%~dp1\r\n"
    "set WorkDir=%WorkDir:~,-1%\r\n"
    "goto :eof\r\n";

TEST(ShortcutScript, IsTheNineteenLinesByteForByte) {
    std::string script = shortcutScript("D:/pack_2/korvane.exe");
    EXPECT_EQ(script, kExpectedScript);
    EXPECT_EQ(script.size(), 589u);
    EXPECT_EQ(shortcutScript("/korvane.exe"), "") << "no install folder, no script";
}

class UpShortcutTest : public ::testing::Test {
  protected:
    // Members are built from top to bottom and destroyed in reverse: the two folders must exist
    // before the variables that name them, and the variables are restored before the folders go.
    test::WinePrefix prefix;
    TempDir home;
    ScopedEnv wine{"WINEPREFIX", prefix.str()};
    ScopedEnv user{"HOME", home.str()};
    // No desktop environment here: the shortcut goes to ~/Desktop.
    ScopedEnv path{"PATH", "/nonexistent"};
    fs::path folder = prefix.onDisk("C:/pack_2");
    void SetUp() override { fs::create_directories(folder); }
};

TEST_F(UpShortcutTest, AppendsTheScriptAndPutsAnEntryOnTheDesktop) {
    test::writeFile(folder / "shortcut.bat", "earlier run\r\n");
    EXPECT_TRUE(upShortcut("C:/pack_2/korvane.exe").empty());

    std::string script = test::readFile(folder / "shortcut.bat");
    EXPECT_EQ(script, "earlier run\r\n" + shortcutScript("C:/pack_2/korvane.exe"));

    fs::path entry = home.path() / "Desktop" / "korvane.exe.desktop";
    ASSERT_TRUE(fs::exists(entry));
    std::string text = test::readFile(entry);
    EXPECT_NE(text.find("Name=Korvane\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=env \"WINEPREFIX=" + fs::canonical(prefix.path()).string() +
                        "\" wine \"korvane.exe\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Path=" + fs::canonical(folder).string() + "\n"), std::string::npos)
        << text;
    EXPECT_TRUE((fs::status(entry).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(UpShortcutTest, NewScriptIsWrittenWith0644) {
    ::umask(022);
    EXPECT_TRUE(upShortcut("C:/pack_2/korvane.exe").empty());
    struct stat info {};
    ASSERT_EQ(::stat((folder / "shortcut.bat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(test::readFile(folder / "shortcut.bat").size(), 589u);
}

TEST_F(UpShortcutTest, DesktopThatCannotBeWrittenIsOneProblem) {
    test::writeFile(home.path() / "Desktop", "a file where the desktop folder should be");
    const std::vector<Error> problems = upShortcut("C:/pack_2/korvane.exe");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].message.find("desktop shortcut"), std::string::npos)
        << problems[0].message;
    EXPECT_TRUE(fs::exists(folder / "shortcut.bat")) << "the script is written all the same";
}

} // namespace
} // namespace korvane
