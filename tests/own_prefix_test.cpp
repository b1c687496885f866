/*
 * Installs the package twice through the real launcher, with WINEPREFIX left out and then set,
 * starting each time from an empty home and no data folder. Three things must then agree on one
 * prefix: where the game's files lie, what launcher.wine() recorded, and the command in the
 * desktop entry.
 */
#include "support/files.hpp"
#include "support/launcher_run.hpp"
#include "support/launcher_test.hpp"
#include "support/publisher.hpp"
#include "support/signed_pe.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Which Wine prefix a whole install uses: the player's WINEPREFIX, or else one of the
// launcher's own in the XDG data folder, never the player's ~/.wine. Every Wine program
// the launcher starts, and the desktop entry it leaves, must use that same prefix.
namespace korvane {
namespace {

namespace fs = std::filesystem;

using OwnPrefixTest = test::HeadlessLauncherTest;

TEST_F(OwnPrefixTest, TheWholeInstallUsesOnePrefixAndTheDefaultWineOneIsNotTouched) {
    KORVANE_SIGNED_GAME(game);
    publisher.publish("pack_2.rar", test::gamePackage(game.signedExe, {}));
    launcher.trust(game);
    const fs::path data = launcher.work().path() / "data";

    struct Case {
        const char* name;
        std::optional<std::string> winePrefix;
        fs::path expected;
    };
    const Case cases[] = {
        {"the launcher's own", std::nullopt, data / "korvane" / "prefix"},
        {"the player's wins", launcher.prefix().str(), launcher.prefix().path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(launcher.home());
        // The first case creates its prefix under data; left in place, it would fail the second
        // case's check that data does not exist.
        fs::remove_all(data);
        fs::create_directories(launcher.home());
        launcher.setEnvironment("WINEPREFIX", c.winePrefix);
        launcher.setEnvironment("XDG_DATA_HOME", data.string());

        auto result = launcher.run("call installPack\nwait 60000\n");
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(test::messages(result.errors).back(), "game started") << result.errors;

        EXPECT_TRUE(fs::exists(c.expected / "drive_c" / "pack_2" / "korvane.exe"));
        EXPECT_FALSE(fs::exists(launcher.home() / ".wine"));
        if (c.winePrefix) {
            EXPECT_FALSE(fs::exists(data)) << "nothing of the launcher's own is made";
        }

        const std::string prefix = c.expected.string();
        std::vector<std::string> seen = launcher.wine().prefixes();
        // Sorted because the order of the calls is not under test; the equality still demands
        // exactly these three entries, so a program started with another prefix fails.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"wine cmd " + prefix, "wine wineboot " + prefix,
                                                  "wineserver -p60 " + prefix}));

        const std::string entry =
            test::readFile(launcher.home() / "Desktop" / "korvane.exe.desktop");
        // The entry holds the path with symbolic links resolved, hence canonical, which needs the
        // prefix to exist by now.
        EXPECT_NE(entry.find("Exec=env \"WINEPREFIX=" + fs::canonical(c.expected).string() +
                             "\" wine \"korvane.exe\"\n"),
                  std::string::npos)
            << entry;
        // The record is cleared so that the next case sees only its own calls.
        fs::remove(launcher.work().path() / "wine" / "prefixes");
    }
}

} // namespace
} // namespace korvane
