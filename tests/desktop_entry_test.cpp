#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_prefix.hpp"

#include "platform/desktop_shortcut.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

// The desktop entry starts the game whatever the paths hold: a desktop reads its Exec line
// by the Desktop Entry rules (quotes, escapes, field codes), so a prefix or an install
// folder with blanks, quotes, dollars or percent signs must come through to wine unchanged.
// GLib's own launcher (gio launch) reads the entry as a desktop would.
namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, AnyFolderNameReachesWineUnchanged) {
    const std::string gio = "/usr/bin/gio";
    if (!fs::exists(gio))
        GTEST_SKIP() << "needs gio (libglib2.0-bin) to launch a desktop entry";
    test::TempDir work;
    // A stand-in for wine that notes where and how it was started.
    const fs::path bin = work.path() / "bin";
    test::writeScript(bin / "wine",
                      "{ printf 'pwd=%s\\n' \"$PWD\"; printf 'prefix=%s\\n' "
                      "\"$WINEPREFIX\"; printf 'arg=%s\\n' \"$@\"; } > \"$WINE_CALLS\"\n");

    const std::string names[] = {"plain",
                                 "with blank",
                                 "100% sure %f %%u",
                                 "quote \" back` dollar $HOME",
                                 "back\\slash; amp & pipe | <>",
                                 "line\nbreak and tab\t"};
    for (const std::string& name : names) {
        const test::WinePrefix prefix(work.path() / name);
        fs::create_directories(prefix.driveC() / "pack_2");
        test::ScopedEnv winePrefix("WINEPREFIX", prefix.str());
        test::ScopedEnv home("HOME", work.str());
        test::ScopedEnv path("PATH", "/nonexistent"); // no xdg-user-dir: ~/Desktop
        ErrorOr<void> made = createDesktopShortcut("C:/pack_2/korvane.exe");
        ASSERT_TRUE(made) << made.error().message;

        const fs::path calls = work.path() / "calls";
        fs::remove(calls);
        auto launched = test::runProgram(
            gio, {"launch", (work.path() / "Desktop" / "korvane.exe.desktop").string()},
            {{"PATH", bin.string() + ":/usr/bin:/bin"},
             {"WINE_CALLS", calls.string()},
             {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
            std::chrono::seconds(20));
        ASSERT_EQ(launched.exitCode, 0) << name << ": " << launched.errors;
        // gio returns once the program is started; give it its moment to write.
        for (int i = 0; i < 100 && !fs::exists(calls); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(test::readFile(calls),
                  "pwd=" + fs::canonical(prefix.driveC() / "pack_2").string() +
                      "\nprefix=" + fs::canonical(prefix.path()).string() + "\narg=korvane.exe\n")
            << name;
    }
}

} // namespace
} // namespace korvane
