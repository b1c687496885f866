#include "support/files.hpp"
#include "support/package_bytes.hpp"
#include "support/publisher.hpp"
#include "support/signed_pe.hpp"
#include "support/window_session.hpp"

#include <gtest/gtest.h>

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
using test::isBlue;
using test::isRed;
using test::Point;
using test::Rect;
using test::Rgb;
using test::Screenshot;

// Where things are on the page (launcher/page/launcher.html), from the window's corner.
constexpr Point badge{650, 540};
constexpr Rect badgeArea{600, 480, 100, 115};
// The bar runs from 18 to 580 on rows 551 to 575; its label sits on the middle rows.
constexpr int barStart = 18, barEnd = 580;
constexpr int barRows[] = {553, 556, 570, 573};
// The size text, or 解压中, below the bar.
constexpr Rect textArea{18, 578, 562, 22};

// The package pauses this far into every answer, for this long.
constexpr std::int64_t pauseAfter = 1 << 20;
constexpr auto pauseFor = 5s;

class WindowInstallTest : public ::testing::Test {
  protected:
    test::Publisher publisher;
    std::optional<test::WindowSession> session;
    fs::path folder;

    void SetUp() override {
        if (std::string why = test::WindowSession::unavailable(); !why.empty())
            GTEST_SKIP() << "the real-window install: " << why;
        session.emplace(publisher);
        if (!session->display().started())
            GTEST_SKIP() << "no X display: " << session->display().error();
        // The stand-in for wine waits for the test's word before it ends: the launcher
        // waits for it, so the window stays up showing the extraction while the test
        // takes its screenshot.
        launcher().wine().write({.waitsForWord = true});
        folder = launcher().prefix().onDisk("C:/pack_2");
    }

    test::LauncherRun& launcher() { return session->launcher(); }
    test::Xvfb& display() { return session->display(); }
    std::string record() const { return session->launcher().record(); }
    bool waitForRecord(const std::string& line, std::chrono::milliseconds limit) const {
        return session->launcher().waitForRecord(line, limit);
    }

    Rgb at(const Screenshot& s, Point point) const { return session->at(s, point); }
    Rect onScreen(const Rect& area) const { return session->onScreen(area); }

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

    // Clicks the badge and takes the pointer off it again, so that what the badge shows
    // next is its plain picture, not the hovered one.
    void clickBadge() {
        session->click(badge);
        session->park();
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
};

std::string barWidthLine(std::int64_t percent) {
    return "set_style id=\"speedValue\" name=\"width\" value=\"" + std::to_string(percent) +
           "%\" posted";
}

TEST_F(WindowInstallTest, InstallStopInstallAgainAndHandOverToTheGame) {
    KORVANE_SIGNED_GAME(game);
    // A few megabytes, so that each answer pauses once before its end.
    const std::string rar = test::gamePackage(
        game.signedExe, {{.path = "data", .kind = test::RarEntryKind::directory},
                         {.path = "data/world.bin", .data = test::packageBytes(3000000, 3)}});
    const auto total = static_cast<std::int64_t>(rar.size());
    publisher.publish("pack_2.rar", rar,
                      {.stallAfter = pauseAfter, .holdFor = pauseFor, .resumeAfterHold = true});

    // Start-up: the install badge, the bar at 0% of an empty install folder.
    launcher().trust(game);
    ASSERT_TRUE(session->open());
    ASSERT_TRUE(waitForRecord(barWidthLine(0), 30s)) << record();
    const Screenshot startUp = display().screenshotWhen(
        [&](const Screenshot& s) { return isRed(at(s, badge)) && blueWidth(s) <= 12; }, 30s);
    ASSERT_TRUE(isRed(at(startUp, badge))) << toString(at(startUp, badge));
    EXPECT_LE(blueWidth(startUp), 12) << "the bar starts empty";

    // Install: the stop badge replaces it and the bar grows up to the server's pause. The
    // pause is told by the package file, not by the page: the page is what is checked.
    clickBadge();
    const auto installClicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForRecord("set_style id=\"stopBtn\" name=\"display\" value=\"block\"", 10s))
        << record();
    ASSERT_TRUE(waitForPackageFile(pauseAfter, 20s)) << "size " << packageFileSize();
    const auto pauseSeen = std::chrono::steady_clock::now();
    const std::int64_t firstPause = pauseAfter * 100 / total;
    // Not longer than this, so that the stop still lands within the pause.
    const Screenshot downloading = display().screenshotWhen(
        [&](const Screenshot& s) {
            return badgeChanges(startUp, s) > 500 && showsPercent(s, firstPause);
        },
        2s);
    session->keep(downloading, "window-downloading.png");
    EXPECT_TRUE(isRed(at(downloading, badge))) << "the stop badge is a red hexagon too";
    EXPECT_GT(badgeChanges(startUp, downloading), 500u) << "the badge shows another picture";
    EXPECT_TRUE(showsPercent(downloading, firstPause))
        << "blue part " << blueWidth(downloading) << " px for " << firstPause
        << "% on disk; the bar was given " << barWidthsText();
    EXPECT_GT(blueWidth(downloading), blueWidth(startUp) + 100);

    // Stop while the server holds the answer: the install badge comes back, the bar stays.
    // A click on the same spot within GTK's double-click time (400 ms) would be the second
    // click of a double-click on install, which the window drops; a player stops later.
    std::this_thread::sleep_until(installClicked + 600ms);
    clickBadge();
    ASSERT_TRUE(waitForRecord("set_style id=\"btnInstall\" name=\"display\" value=\"block\"", 10s))
        << record();
    const Screenshot stopped = display().screenshotWhen(
        [&](const Screenshot& s) { return badgeChanges(startUp, s) < 50; }, 10s);
    session->keep(stopped, "window-stopped.png");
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
    ASSERT_TRUE(launcher().process().running()) << launcher().errors();

    // Install again: the download picks up from the kept bytes and pauses a megabyte on.
    clickBadge();
    ASSERT_TRUE(waitForPackageFile(kept + pauseAfter, 20s)) << "size " << packageFileSize();
    const std::int64_t secondPause = (kept + pauseAfter) * 100 / total;
    const Screenshot resumed = display().screenshotWhen(
        [&](const Screenshot& s) {
            return badgeChanges(startUp, s) > 500 && showsPercent(s, secondPause);
        },
        3s);
    session->keep(resumed, "window-resumed.png");
    EXPECT_GT(badgeChanges(startUp, resumed), 500u) << "the stop badge again";
    EXPECT_TRUE(showsPercent(resumed, secondPause))
        << "blue part " << blueWidth(resumed) << " px for " << secondPause
        << "% on disk; the bar was given " << barWidthsText();
    EXPECT_GT(blueWidth(resumed), blueWidth(downloading) + 100);
    EXPECT_EQ(publisher.ranges(),
              (std::vector<std::string>{"bytes=0-", "bytes=" + std::to_string(kept) + "-"}));

    // The package is in: 解压中 under the bar, whose blue part starts over for the
    // extraction.
    ASSERT_TRUE(
        waitForRecord("set_html id=\"totalVal\" markup=\"<span>解压中</span>\" posted", 20s))
        << record();
    // The extraction's own progress may already have come through by the screenshot: the
    // bar shows the last width the page was given.
    const Screenshot extracting = display().screenshotWhen(
        [&](const Screenshot& s) {
            return showsPercent(s, lastBarWidth()) &&
                   s.differences(resumed, onScreen(textArea)) > 100;
        },
        10s);
    session->keep(extracting, "window-extracting.png");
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
    launcher().wine().letEnd();
    auto status = launcher().process().waitFor(60s);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end; record:\n" << record();
    EXPECT_EQ(*status, 0) << launcher().errors();
    EXPECT_EQ(launcher().wine().arguments(), "cmd\n");
    EXPECT_EQ(launcher().wine().input(), "cd /\nC:\ncd pack_2\nkorvane.exe\n");
    EXPECT_TRUE(fs::exists(folder / "shortcut.bat"));
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == rar) << "the package file differs";
    EXPECT_TRUE(test::readFile(folder / "korvane.exe") == test::readFile(game.signedExe));
}

} // namespace
} // namespace korvane
