#include "support/files.hpp"
#include "support/package_bytes.hpp"
#include "support/publisher.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"
#include "support/window_driver.hpp"
#include "support/window_session.hpp"

#include <korvane/settings.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

// The real launcher with the WebKitGTK module, in a real window on a private X display,
// driven with the pointer as a player would. Where things are on the page (badge, bar,
// buttons) comes from launcher/page/launcher.html. Setting KORVANE_SCREENSHOT_DIR keeps
// the screenshots there as PNGs (docs/ has them for the README).
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Rect;
using test::Rgb;
using test::Screenshot;

using test::isBlue;
using test::isDark;
using test::isRed;
using test::Point;

// Points of the page, from the window's top left corner.
constexpr Point installBadge{650, 540};
constexpr Point barDone{60, 563};  // the bar is 18..580 wide; 25% is done
constexpr Point barLeft{450, 563}; // still to go
constexpr Point closeButton{716, 60};
constexpr Point minimiseButton{687, 60};
constexpr Point artwork{400, 60}; // the top band, away from the buttons
constexpr Point adsFrame{360, 250};
// See-through: the margin above the banner beside the name, and the strip right of the ad
// frame (whose own rows show the ads page or, without one, the page's fallback artwork).
constexpr Point seeThrough[] = {{20, 10}, {700, 10}, {725, 100}, {725, 300}, {725, 460}};
constexpr Rect badgeArea{600, 480, 100, 115};

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = test::WindowSession::unavailable(); !why.empty())
            GTEST_SKIP() << why;
        session.emplace(publisher);
        if (!display().started())
            GTEST_SKIP() << "no X display: " << display().error();
        publisher.publish("pack_2.rar", test::packageBytes(100000));
        // A quarter of the package is already there, so the bar shows some progress.
        const fs::path folder = launcher().prefix().onDisk("C:/pack_2");
        fs::create_directories(folder);
        test::writeFile(folder / "pack_2.rar", test::packageBytes(100000).substr(0, 25000));
    }

    test::LauncherRun& launcher() { return session->launcher(); }
    test::Xvfb& display() { return session->display(); }
    std::string record() const { return session->launcher().record(); }
    std::string launcherErrors() const { return session->launcher().errors(); }
    const fs::path& work() const { return session->launcher().work().path(); }

    // Starts the launcher and waits for its page on the screen; the window's place.
    Rect showWindow() {
        if (!session->open())
            return {};
        window = session->window();
        // Rendering and the posted progress come after the window is mapped.
        shot = display().screenshotWhen(
            [&](const Screenshot& s) {
                return isRed(at(s, installBadge)) && isBlue(at(s, barDone)) &&
                       at(s, artwork) != test::Xvfb::backdrop &&
                       (!display().composited() || at(s, seeThrough[0]) == test::Xvfb::backdrop);
            },
            30s);
        return session->place();
    }

    Rgb at(const Screenshot& s, Point point) const { return session->at(s, point); }
    void xdotool(const std::vector<std::string>& args) { session->xdotool(args); }
    void moveTo(Point point) { session->moveTo(point); }
    void click(Point point) { session->click(point); }
    void keep(const Screenshot& s, const std::string& name) { session->keep(s, name); }

    test::Publisher publisher;
    std::optional<test::WindowSession> session;
    std::string window;
    Screenshot shot;
};

TEST_F(WindowTest, StartUpShowsThePageInASeeThroughFramelessWindow) {
    Rect place = showWindow();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(place.width, 728);
    EXPECT_EQ(place.height, 624);
    ASSERT_FALSE(shot.empty());
    keep(shot, "window-startup.png");

    EXPECT_TRUE(isRed(at(shot, installBadge)))
        << "install badge " << toString(at(shot, installBadge));
    EXPECT_TRUE(isBlue(at(shot, barDone)))
        << "done part of the bar " << toString(at(shot, barDone));
    EXPECT_TRUE(isDark(at(shot, barLeft))) << "rest of the bar " << toString(at(shot, barLeft));
    EXPECT_NE(at(shot, artwork), test::Xvfb::backdrop) << "the top band is painted";
    if (display().composited()) {
        for (Point point : seeThrough)
            EXPECT_EQ(at(shot, point), test::Xvfb::backdrop)
                << "at " << point.x << "," << point.y << ": " << toString(at(shot, point));
    } else {
        std::cout << "no compositing manager (xcompmgr): see-through pixels not checked\n";
    }

    // No frame of the window manager's around it, the page's icon on it, and the class of
    // the menu entry (its StartupWMClass), so that a dock shows the entry's icon once.
    auto frame =
        display().tool("xprop", {"-id", window, "_MOTIF_WM_HINTS", "_NET_WM_ICON", "WM_CLASS"});
    EXPECT_NE(frame.output.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"),
              std::string::npos)
        << frame.output;
    EXPECT_NE(frame.output.find("Icon ("), std::string::npos) << "no window icon";
    const fs::path entry = KORVANE_MENU_ENTRY;
    std::string entryClass;
    for (const std::string& line : test::lines(test::readFile(entry)))
        if (line.starts_with("StartupWMClass="))
            entryClass = line.substr(line.find('=') + 1);
    // On Wayland a dock matches the window's app id (the program's name, the same as its
    // class) to the entry's file name.
    EXPECT_EQ(entryClass, entry.stem().string()) << entry;
    EXPECT_NE(
        frame.output.find("WM_CLASS(STRING) = \"" + entryClass + "\", \"" + entryClass + "\""),
        std::string::npos)
        << frame.output;

    // Nothing went wrong on the way: no warnings, no error of the page's script.
    EXPECT_EQ(launcherErrors(), "");
    // The posted progress went through the module's queue into the page.
    EXPECT_NE(record().find("set_style id=\"speedValue\" name=\"width\" value=\"25%\" posted"),
              std::string::npos);
}

TEST_F(WindowTest, HoveringTheInstallButtonSwapsItsPicture) {
    showWindow();
    ASSERT_FALSE(window.empty());
    Rect badge = session->onScreen(badgeArea);
    // Off the button first, so the picture before is the plain one.
    moveTo(adsFrame);
    Screenshot before = display().screenshot();
    moveTo(installBadge);
    Screenshot hovered = display().screenshotWhen(
        [&](const Screenshot& s) { return before.differences(s, badge) > 500; }, 10s);
    EXPECT_GT(before.differences(hovered, badge), 500u) << "the picture did not change";
    keep(hovered, "window-install-hover.png");
}

TEST_F(WindowTest, CloseButtonEndsTheLauncher) {
    showWindow();
    ASSERT_FALSE(window.empty());
    click(closeButton);
    auto status = launcher().process().waitFor(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the close button";
    EXPECT_EQ(*status, 0) << launcherErrors();
    EXPECT_TRUE(record().ends_with("close\n")) << record();
}

TEST_F(WindowTest, MinimiseButtonIconifiesTheWindow) {
    showWindow();
    ASSERT_FALSE(window.empty());
    if (!display().managed())
        GTEST_SKIP() << "no window manager (jwm) to minimise to";
    click(minimiseButton);
    std::string state;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
        state = display().tool("xprop", {"-id", window, "WM_STATE"}).output;
        if (state.find("Iconic") != std::string::npos)
            break;
    }
    EXPECT_NE(state.find("window state: Iconic"), std::string::npos) << state;
    EXPECT_NE(record().find("state minimized\n"), std::string::npos);
    ASSERT_TRUE(launcher().process().running());

    // Brought back by the window manager, the page answers the pointer again.
    xdotool({"windowactivate", "--sync", window});
    click(closeButton);
    auto status = launcher().process().waitFor(30s);
    ASSERT_TRUE(status.has_value()) << "the restored window does not answer";
    EXPECT_EQ(*status, 0);
}

TEST_F(WindowTest, DraggingTheArtworkMovesTheWindowAndDraggingAControlDoesNot) {
    Rect place = showWindow();
    ASSERT_FALSE(window.empty());
    // The move starts when the page has seen the press; the steps give it time to.
    auto drag = [&](Point from, int dx, int dy) {
        moveTo(from);
        xdotool({"mousedown", "1"});
        for (int step = 1; step <= 4; ++step) {
            std::this_thread::sleep_for(200ms);
            moveTo({from.x + dx * step / 4, from.y + dy * step / 4});
        }
        std::this_thread::sleep_for(200ms);
        xdotool({"mouseup", "1"});
    };

    drag(adsFrame, 90, 40);
    std::this_thread::sleep_for(500ms);
    auto still = display().geometry(window);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->x, place.x);
    EXPECT_EQ(still->y, place.y);

    drag(artwork, 120, 80);
    std::optional<Rect> moved;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
        moved = display().geometry(window);
        if (moved && (moved->x != place.x || moved->y != place.y))
            break;
    }
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->x, place.x + 120);
    EXPECT_EQ(moved->y, place.y + 80);
}

TEST_F(WindowTest, ClickOnTheAdFrameReachesThePageScript) {
    showWindow();
    ASSERT_FALSE(window.empty());
    click(adsFrame);
    std::string expected = std::string(settings::promotionUrl) + "\n";
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline && !launcher().opener().ran();
         std::this_thread::sleep_for(100ms)) {
    }
    ASSERT_TRUE(launcher().opener().ran()) << "nothing opened; record:\n" << record();
    // The frame element is the click's target, as if the frame itself had passed it on.
    EXPECT_NE(record().find("click id=\"adsFrame\"\n"), std::string::npos) << record();
    EXPECT_EQ(record().find("click id=\"\""), std::string::npos) << record();
    EXPECT_EQ(launcher().opener().notes(), expected);
    EXPECT_NE(record().find("call name=\"handleOpenAds\" args=[\"" +
                            std::string(settings::promotionUrl) + "\"] result=undefined"),
              std::string::npos)
        << record();
}

TEST(WindowWithoutDisplayTest, CreatingTheWindowFailsWithAnErrorCode) {
    const std::string launcher = test::WindowSession::binaryFolder() + "/korvane-launcher";
    if (!fs::exists(launcher) ||
        !fs::exists(fs::path(launcher).parent_path() / "korvane-engine.so"))
        GTEST_SKIP() << "no launcher with the WebKitGTK module beside " << launcher;
    test::TempDir home;
    auto result = test::runProgram(launcher, {},
                                   {{"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"HOME", home.str()},
                                    {"ASAN_OPTIONS", "detect_leaks=0"}},
                                   60s);
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_NE(result.errors.find("Sciter CreateWindow failed [1]\n"), std::string::npos)
        << result.errors;
}

// The module on its own, through the window driver (ui/webkit/window_driver.cpp).
class DriverTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (!IsSkipped() && test::WindowDriver::program().empty())
            GTEST_SKIP() << "no window driver in " << test::WindowSession::binaryFolder();
    }

    void startDriver(const std::string& page, const std::vector<std::string>& options) {
        driver = std::make_unique<test::WindowDriver>(display(), work(), page, options);
    }

    std::string output() const { return driver->output(); }
    bool said(const std::string& line, std::chrono::milliseconds limit = 10s) const {
        return driver->said(line, limit);
    }

    std::unique_ptr<test::WindowDriver> driver;
};

TEST_F(DriverTest, PageScriptCallsCarryTheirArgumentTypes) {
    // The script runs once the document is parsed (the button after it is there) and
    // finds the functions the program defined after loading the page.
    startDriver(
        "<html><body style=\"margin:0\"><script type=\"text/tiscript\">\n"
        "view.probe('text \\u2028 \"quoted\"', 42, 1.5, true, null, undefined, {a: 1}, [1, 2]);\n"
        "self.select('#b').onClick = function() { view.probe('clicked'); };\n"
        "</script><button id=\"b\" style=\"width:100px;height:100px\">b</button></body></html>",
        {"--function", "probe", "--click", "b"});
    EXPECT_TRUE(said("call probe string:text \u2028 \"quoted\" number:42 number:1.5 "
                     "boolean:true null:null undefined:undefined other:[object Object] "
                     "other:1,2",
                     60s))
        << output() << driver->errors();
    auto id = display().findWindow("^Korvane$", 30s);
    ASSERT_TRUE(id);
    auto place = display().geometry(*id);
    ASSERT_TRUE(place);
    // The window takes input only where its page is painted, which may come after the
    // script has run: the click waits for the button on the screen.
    display().screenshotWhen(
        [&](const Screenshot& s) {
            return s.at(place->x + 50, place->y + 50) != test::Xvfb::backdrop;
        },
        30s);
    xdotool({"mousemove", std::to_string(place->x + 50), std::to_string(place->y + 50)});
    xdotool({"click", "1"});
    // The page's handler and the program's both get the click.
    EXPECT_TRUE(said("call probe string:clicked")) << output();
    EXPECT_TRUE(said("click b")) << output();
}

// A flood of progress posted from another thread is coalesced: the loop gets through it
// and the window still answers.
TEST_F(DriverTest, FloodOfPostedUpdatesDoesNotStallTheWindow) {
    startDriver("<html><body style=\"margin:0;background:#ffffff\">"
                "<div id=\"bar\" style=\"height:40px;width:0%;background:#0000ff\"></div>"
                "<button id=\"done\" style=\"width:100px;height:100px\">done</button>"
                "</body></html>",
                {"--click", "done", "--flood", "bar", "100000"});
    auto id = display().findWindow("^Korvane$", 60s);
    ASSERT_TRUE(id) << driver->errors();
    auto place = display().geometry(*id);
    ASSERT_TRUE(place);
    // The last update wins: the bar ends at full width.
    Screenshot full = display().screenshotWhen(
        [&](const Screenshot& s) { return isBlue(s.at(place->x + 700, place->y + 20)); }, 60s);
    EXPECT_TRUE(isBlue(full.at(place->x + 700, place->y + 20)));
    EXPECT_TRUE(said("flood done", 30s)) << output();
    // A click still gets through.
    xdotool({"mousemove", std::to_string(place->x + 50), std::to_string(place->y + 90)});
    xdotool({"click", "1"});
    EXPECT_TRUE(said("click done")) << output();
}

} // namespace
} // namespace korvane
