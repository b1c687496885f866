#include "support/files.hpp"
#include "support/package_bytes.hpp"
#include "support/rar_writer.hpp"
#include "support/run_program.hpp"
#include "support/signed_pe.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/xvfb.hpp"

#include <korvane/settings.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

// A whole install as a player does it in the real window: the WebKitGTK module on a
// private X display, the pointer on the install and stop badge, a local publisher behind
// HTTP_PROXY that pauses each answer after a megabyte so that the stop lands, and a
// stand-in for wine that notes what it was asked to run. What the window shows is checked
// by pixel probes: the badge's pictures, how far the bar's blue part reaches.
// KORVANE_SCREENSHOT_DIR keeps the screenshots there as PNGs (docs/ has them).
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Rect;
using test::Rgb;
using test::Screenshot;

std::string pathOf(const std::string& url) {
    return url.substr(url.find('/', url.find("://") + 3));
}

bool isRed(Rgb c) {
    return c.r > 150 && c.g < 100 && c.b < 100;
}
bool isBlue(Rgb c) {
    return c.b > 150 && c.b > c.r + 40;
}

struct Point {
    int x, y;
};
// Where things are on the page (launcher/page/launcher.html), from the window's corner.
constexpr Point badge{650, 540};
constexpr Rect badgeArea{600, 480, 100, 115};
// The bar runs from 18 to 580 on rows 551 to 575; its label sits on the middle rows.
constexpr int barStart = 18, barEnd = 580;
constexpr int barRows[] = {553, 556, 570, 573};
// The size text, or 解压中, below the bar.
constexpr Rect textArea{18, 578, 562, 22};
// Where the pointer waits: off the window, and on the page a place without a hover
// picture.
constexpr Point parked{1020, 760};
constexpr Point restingPlace{360, 250};

// The package pauses this far into every answer, for this long.
constexpr std::int64_t pauseAfter = 1 << 20;
constexpr auto pauseFor = 5s;

// The stand-in for wine notes its arguments and input, then waits for the test's word
// (bounded) before it ends: the launcher waits for it, so the window stays up showing
// the extraction while the test takes its screenshot.
std::string fakeWine(const fs::path& calls) {
    const std::string folder = calls.string();
    return "#!/bin/sh\n"
           "printf '%s\\n' \"$@\" > '" +
           folder +
           "/args'\n"
           "cat > '" +
           folder +
           "/stdin'\n"
           "n=0\n"
           "while [ ! -e '" +
           folder + "/go' ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done\n" +
           "echo 'game started'\n";
}

class WindowInstallTest : public ::testing::Test {
  protected:
    const std::string bin = test::testBinaryDirectory() + "/../bin";
    const std::string launcher = bin + "/korvane-launcher";
    const std::string packageUrl = std::string(settings::packageLinkPrefix) + "/pack_2.rar";
    test::TempDir work;
    test::TestServer server;
    std::unique_ptr<test::Xvfb> display;
    std::unique_ptr<test::BackgroundProcess> process;
    fs::path calls = work.path() / "calls";
    fs::path folder = work.path() / "prefix" / "drive_c" / "pack_2";
    Rect place;

    void SetUp() override {
        if (std::string missing = test::Xvfb::missingTools(); !missing.empty())
            GTEST_SKIP() << "the real-window install needs " << missing;
        if (!fs::exists(launcher) || !fs::exists(bin + "/korvane-engine.so"))
            GTEST_SKIP() << "no launcher with the WebKitGTK module in " << bin;
        display = std::make_unique<test::Xvfb>();
        if (!display->started())
            GTEST_SKIP() << "no X display: " << display->error();

        server.servePage(pathOf(settings::downloadPageUrl),
                         "<html><body><a href=\"" + packageUrl + "\">免安装版</a></body></html>");
        server.servePage(pathOf(settings::adsPageUrl), "<html><body></body></html>");
        fs::create_directories(calls);
        fs::create_directories(work.path() / "bin");
        test::writeFile(work.path() / "bin" / "wine", fakeWine(calls));
        fs::permissions(work.path() / "bin" / "wine", fs::perms::owner_all);
    }

    fs::path recordPath() const { return work.path() / "record"; }
    std::string record() const {
        return fs::exists(recordPath()) ? test::readFile(recordPath()) : "";
    }
    std::string launcherErrors() const { return test::readFile(work.path() / "launcher.err"); }

    bool waitForRecord(const std::string& line, std::chrono::milliseconds limit) const {
        for (auto deadline = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
            if (record().find(line) != std::string::npos)
                return true;
        }
        return record().find(line) != std::string::npos;
    }

    void start(const test::SignedGame& game) {
        auto env = game.trustEnvironment();
        env["DISPLAY"] = display->display();
        env["WAYLAND_DISPLAY"] = std::nullopt;
        env["HTTP_PROXY"] = server.proxyUrl();
        env["http_proxy"] = std::nullopt;
        env["NO_PROXY"] = std::nullopt;
        env["no_proxy"] = std::nullopt;
        env["WINEPREFIX"] = (work.path() / "prefix").string();
        env["HOME"] = work.str();
        env["PATH"] = (work.path() / "bin").string() + ":" + std::getenv("PATH");
        env["KORVANE_ENGINE_RECORD"] = recordPath().string();
        // GTK and WebKit keep their caches to the end; LeakSanitizer would call them leaks.
        env["ASAN_OPTIONS"] = "detect_leaks=0";
        process = std::make_unique<test::BackgroundProcess>(launcher, std::vector<std::string>{},
                                                            env, work.path() / "launcher.out",
                                                            work.path() / "launcher.err");
    }

    Rgb at(const Screenshot& s, Point point) const {
        return s.at(place.x + point.x, place.y + point.y);
    }
    Rect onScreen(const Rect& area) const {
        return {place.x + area.x, place.y + area.y, area.width, area.height};
    }

    // How far the bar's blue part reaches, in pixels from the bar's left end. Rows above
    // and below the label, so that its letters do not cut the blue short.
    int blueWidth(const Screenshot& s) const {
        int reach = 0;
        for (int row : barRows)
            for (int x = barStart; x <= barEnd; ++x)
                if (isBlue(at(s, {x, row})))
                    reach = std::max(reach, x - barStart + 1);
        return reach;
    }
    // The blue part shows percent of the bar, give or take its rounded ends.
    bool showsPercent(const Screenshot& s, std::int64_t percent) const {
        const int expected = static_cast<int>(percent * (barEnd - barStart) / 100);
        return std::abs(blueWidth(s) - expected) <= 12;
    }

    std::size_t badgeChanges(const Screenshot& a, const Screenshot& b) const {
        return a.differences(b, onScreen(badgeArea));
    }

    void xdotool(const std::vector<std::string>& args) {
        auto result = display->tool("xdotool", args);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    }
    void park() { xdotool({"mousemove", std::to_string(parked.x), std::to_string(parked.y)}); }
    void moveTo(Point point) {
        xdotool(
            {"mousemove", std::to_string(place.x + point.x), std::to_string(place.y + point.y)});
    }
    // Clicks the badge and takes the pointer off it again, so that what the badge shows
    // next is its plain picture, not the hovered one.
    void clickBadge() {
        xdotool(
            {"mousemove", std::to_string(place.x + badge.x), std::to_string(place.y + badge.y)});
        xdotool({"click", "1"});
        park();
    }

    void keep(const Screenshot& s, const std::string& name) {
        EXPECT_TRUE(s.savePng(work.path() / name, onScreen({0, 0, place.width, place.height})));
        if (const char* keepIn = std::getenv("KORVANE_SCREENSHOT_DIR"))
            EXPECT_TRUE(
                s.savePng(fs::path(keepIn) / name, onScreen({0, 0, place.width, place.height})));
    }

    // The package file holds at least size bytes, give or take the writer's last block
    // (the download writes block by block).
    bool waitForPackageFile(std::int64_t size, std::chrono::milliseconds limit) const {
        for (auto deadline = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            if (packageFileSize() >= size - 32768)
                return true;
        }
        return false;
    }

    std::int64_t packageFileSize() const {
        std::error_code error;
        auto size = fs::file_size(folder / "pack_2.rar", error);
        return error ? -1 : static_cast<std::int64_t>(size);
    }

    // The widths the page gave the bar so far, in percent, in order.
    std::vector<std::int64_t> barWidths() const {
        const std::string prefix = "set_style id=\"speedValue\" name=\"width\" value=\"";
        std::vector<std::int64_t> widths;
        std::string page = record();
        for (std::size_t at = page.find(prefix); at != std::string::npos;
             at = page.find(prefix, at + 1))
            widths.push_back(std::atoll(page.c_str() + at + prefix.size()));
        return widths;
    }
    std::int64_t lastBarWidth() const {
        auto widths = barWidths();
        return widths.empty() ? 0 : widths.back();
    }
    std::string barWidthsText() const {
        std::string text;
        for (std::int64_t width : barWidths())
            text += std::to_string(width) + "% ";
        return text;
    }

    std::vector<std::string> ranges() const {
        std::vector<std::string> result;
        for (const auto& request : server.requests())
            if (request.headers.count("range"))
                result.push_back(request.headers.at("range"));
        return result;
    }
};

std::string barWidthLine(std::int64_t percent) {
    return "set_style id=\"speedValue\" name=\"width\" value=\"" + std::to_string(percent) +
           "%\" posted";
}

TEST_F(WindowInstallTest, InstallStopInstallAgainAndHandOverToTheGame) {
    KORVANE_SIGNED_GAME(game);
    // A few megabytes, so that each answer pauses once before its end.
    const std::string rar =
        test::writeRar(test::RarFormat::rar5,
                       {{.path = "korvane.exe", .data = test::readFile(game.signedExe)},
                        {.path = "data", .kind = test::RarEntryKind::directory},
                        {.path = "data/world.bin", .data = test::packageBytes(3000000, 3)}});
    const auto total = static_cast<std::int64_t>(rar.size());
    server.servePackage(pathOf(packageUrl), rar,
                        {.stallAfter = pauseAfter, .holdFor = pauseFor, .resumeAfterHold = true});

    // Start-up: the install badge, the bar at 0% of an empty install folder.
    park();
    start(game);
    auto id = display->findWindow("^Korvane$", 60s);
    ASSERT_TRUE(id) << "no window; launcher errors:\n" << launcherErrors();
    auto geometry = display->geometry(*id);
    ASSERT_TRUE(geometry);
    place = *geometry;
    ASSERT_TRUE(waitForRecord(barWidthLine(0), 30s)) << record();
    const Screenshot startUp = display->screenshotWhen(
        [&](const Screenshot& s) { return isRed(at(s, badge)) && blueWidth(s) <= 12; }, 30s);
    ASSERT_TRUE(isRed(at(startUp, badge))) << toString(at(startUp, badge));
    EXPECT_LE(blueWidth(startUp), 12) << "the bar starts empty";

    // Install: the stop badge replaces it and the bar grows up to the server's pause. The
    // pause is told by the package file, not by the page: the page is what is checked.
    clickBadge();
    ASSERT_TRUE(waitForRecord("set_style id=\"stopBtn\" name=\"display\" value=\"block\"", 10s))
        << record();
    ASSERT_TRUE(waitForPackageFile(pauseAfter, 20s)) << "size " << packageFileSize();
    const auto pauseSeen = std::chrono::steady_clock::now();
    const std::int64_t firstPause = pauseAfter * 100 / total;
    // Not longer than this, so that the stop still lands within the pause.
    const Screenshot downloading = display->screenshotWhen(
        [&](const Screenshot& s) {
            return badgeChanges(startUp, s) > 500 && showsPercent(s, firstPause);
        },
        2s);
    keep(downloading, "window-downloading.png");
    EXPECT_TRUE(isRed(at(downloading, badge))) << "the stop badge is a red hexagon too";
    EXPECT_GT(badgeChanges(startUp, downloading), 500u) << "the badge shows another picture";
    EXPECT_TRUE(showsPercent(downloading, firstPause))
        << "blue part " << blueWidth(downloading) << " px for " << firstPause
        << "% on disk; the bar was given " << barWidthsText();
    EXPECT_GT(blueWidth(downloading), blueWidth(startUp) + 100);

    // Stop while the server holds the answer: the install badge comes back, the bar stays.
    clickBadge();
    ASSERT_TRUE(waitForRecord("set_style id=\"btnInstall\" name=\"display\" value=\"block\"", 10s))
        << record();
    const Screenshot stopped = display->screenshotWhen(
        [&](const Screenshot& s) { return badgeChanges(startUp, s) < 50; }, 10s);
    keep(stopped, "window-stopped.png");
    EXPECT_LT(badgeChanges(startUp, stopped), 50u) << "the install badge is back";
    // The block that was on its way when the pause ended is counted too.
    EXPECT_TRUE(showsPercent(stopped, firstPause))
        << "blue part " << blueWidth(stopped) << " px for " << firstPause << "%; the bar was given "
        << barWidthsText();

    // The stopped download ends once the pause is over and its next block is in; the
    // install after that has to resume where it left off.
    std::this_thread::sleep_until(pauseSeen + pauseFor);
    std::int64_t kept = packageFileSize();
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(500ms);
        std::int64_t now = packageFileSize();
        if (now == kept)
            break;
        kept = now;
    }
    ASSERT_GE(kept, pauseAfter) << "what came before the pause is kept";
    ASSERT_LT(kept, total) << "the stop did not land within the pause";
    ASSERT_TRUE(process->running()) << launcherErrors();

    // Install again: the download picks up from the kept bytes and pauses a megabyte on.
    clickBadge();
    ASSERT_TRUE(waitForPackageFile(kept + pauseAfter, 20s)) << "size " << packageFileSize();
    const std::int64_t secondPause = (kept + pauseAfter) * 100 / total;
    const Screenshot resumed = display->screenshotWhen(
        [&](const Screenshot& s) {
            return badgeChanges(startUp, s) > 500 && showsPercent(s, secondPause);
        },
        3s);
    keep(resumed, "window-resumed.png");
    EXPECT_GT(badgeChanges(startUp, resumed), 500u) << "the stop badge again";
    EXPECT_TRUE(showsPercent(resumed, secondPause))
        << "blue part " << blueWidth(resumed) << " px for " << secondPause
        << "% on disk; the bar was given " << barWidthsText();
    EXPECT_GT(blueWidth(resumed), blueWidth(downloading) + 100);
    EXPECT_EQ(ranges(),
              (std::vector<std::string>{"bytes=0-", "bytes=" + std::to_string(kept) + "-"}));

    // The package is in: 解压中 under the bar, whose blue part starts over for the
    // extraction.
    ASSERT_TRUE(
        waitForRecord("set_html id=\"totalVal\" markup=\"<span>解压中</span>\" posted", 20s))
        << record();
    // The extraction's own progress may already have come through by the screenshot: the
    // bar shows the last width the page was given.
    const Screenshot extracting = display->screenshotWhen(
        [&](const Screenshot& s) {
            return showsPercent(s, lastBarWidth()) &&
                   s.differences(resumed, onScreen(textArea)) > 100;
        },
        10s);
    keep(extracting, "window-extracting.png");
    std::string page = record();
    EXPECT_NE(page.find(barWidthLine(0), page.rfind("call name=\"installPack\"")),
              std::string::npos)
        << "the bar starts over for the extraction";
    EXPECT_TRUE(showsPercent(extracting, lastBarWidth()))
        << "blue part " << blueWidth(extracting) << " px for " << lastBarWidth() << "%";
    EXPECT_GT(extracting.differences(resumed, onScreen(textArea)), 100u)
        << "the text under the bar changed";
    EXPECT_TRUE(isRed(at(extracting, badge)));

    // Hand-over: the game is started through wine's cmd and the launcher ends.
    test::writeFile(calls / "go", "");
    auto status = process->waitFor(60s);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end; record:\n" << record();
    EXPECT_EQ(*status, 0) << launcherErrors();
    EXPECT_EQ(test::readFile(calls / "args"), "cmd\n");
    EXPECT_EQ(test::readFile(calls / "stdin"), "cd /\nC:\ncd pack_2\nkorvane.exe\n");
    EXPECT_TRUE(fs::exists(folder / "shortcut.bat"));
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == rar) << "the package file differs";
    EXPECT_TRUE(test::readFile(folder / "korvane.exe") == test::readFile(game.signedExe));
}

} // namespace
} // namespace korvane
