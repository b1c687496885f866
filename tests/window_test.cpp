#include "support/files.hpp"
#include "support/package_bytes.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/xvfb.hpp"

#include <korvane/settings.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

std::string pathOf(const std::string& url) {
    std::size_t authority = url.find("://");
    return url.substr(url.find('/', authority + 3));
}

bool isRed(Rgb c) {
    return c.r > 150 && c.g < 100 && c.b < 100;
}
bool isBlue(Rgb c) {
    return c.b > 150 && c.b > c.r + 40;
}
bool isDark(Rgb c) {
    return c.r < 80 && c.g < 80 && c.b < 80;
}

// Points of the page, from the window's top left corner.
struct Point {
    int x, y;
};
constexpr Point installBadge{650, 540};
constexpr Point barDone{60, 563};  // the bar is 18..580 wide; 25% is done
constexpr Point barLeft{450, 563}; // still to go
constexpr Point closeButton{716, 60};
constexpr Point minimiseButton{703, 60};
constexpr Point artwork{400, 60}; // the top band, away from the buttons
constexpr Point adsFrame{360, 250};
// Rows 80 to 469 are see-through where the ad frame paints nothing; these points are
// clear of the account link.
constexpr Point seeThrough[] = {{100, 150}, {360, 300}, {600, 420}, {700, 100}, {20, 460}};
constexpr Rect badgeArea{600, 480, 100, 115};

class WindowTest : public ::testing::Test {
  protected:
    const std::string bin = test::testBinaryDirectory() + "/../bin";
    const std::string launcher = bin + "/korvane-launcher";

    void SetUp() override {
        if (std::string missing = test::Xvfb::missingTools(); !missing.empty())
            GTEST_SKIP() << "the real-window tests need " << missing;
        if (!fs::exists(launcher) || !fs::exists(bin + "/korvane-engine.so"))
            GTEST_SKIP() << "no launcher with the WebKitGTK module in " << bin;
        display = std::make_unique<test::Xvfb>();
        if (!display->started())
            GTEST_SKIP() << "no X display: " << display->error();

        const std::string packageUrl = std::string(settings::packageLinkPrefix) + "/pack_2.rar";
        server.servePage(pathOf(settings::downloadPageUrl),
                         "<html><body><a href=\"" + packageUrl + "\">免安装版</a></body></html>");
        server.servePackage(pathOf(packageUrl), test::packageBytes(100000));
        // A blank ad, should the frame come through the proxy at all.
        server.servePage(pathOf(settings::adsPageUrl), "<html><body></body></html>");
        // A quarter of the package is already there, so the bar shows some progress.
        fs::create_directories(work.path() / "prefix" / "drive_c" / "pack_2");
        test::writeFile(work.path() / "prefix" / "drive_c" / "pack_2" / "pack_2.rar",
                        test::packageBytes(100000).substr(0, 25000));
        // Links open through xdg-open: a stand-in notes them instead of starting a browser.
        fs::create_directory(work.path() / "bin");
        test::writeFile(work.path() / "bin" / "xdg-open",
                        "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened().string() + "'\n");
        fs::permissions(work.path() / "bin" / "xdg-open", fs::perms::owner_all);
    }

    fs::path opened() const { return work.path() / "opened"; }
    fs::path recordPath() const { return work.path() / "record"; }
    std::string record() const {
        return fs::exists(recordPath()) ? test::readFile(recordPath()) : "";
    }
    std::string launcherErrors() const { return test::readFile(work.path() / "launcher.err"); }

    void startLauncher() {
        process = std::make_unique<test::BackgroundProcess>(
            launcher, std::vector<std::string>{},
            std::map<std::string, std::optional<std::string>>{
                {"DISPLAY", display->display()},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"HTTP_PROXY", server.proxyUrl()},
                {"http_proxy", std::nullopt},
                {"NO_PROXY", std::nullopt},
                {"no_proxy", std::nullopt},
                {"WINEPREFIX", (work.path() / "prefix").string()},
                {"HOME", work.str()},
                {"PATH", (work.path() / "bin").string() + ":" + std::getenv("PATH")},
                {"KORVANE_ENGINE_RECORD", recordPath().string()},
                // GTK and WebKit keep their caches to the end; LeakSanitizer would call
                // them leaks at exit.
                {"ASAN_OPTIONS", "detect_leaks=0"},
            },
            work.path() / "launcher.out", work.path() / "launcher.err");
    }

    // Starts the launcher and waits for its page on the screen; the window's place.
    Rect showWindow() {
        // The pointer waits off the window, out of the screenshots' way.
        display->tool("xdotool", {"mousemove", "1020", "760"});
        startLauncher();
        auto id = display->findWindow("^Korvane$", 60s);
        if (!id) {
            ADD_FAILURE() << "no window; launcher errors:\n" << launcherErrors();
            return {};
        }
        window = *id;
        auto place = display->geometry(window);
        if (!place) {
            ADD_FAILURE() << "no geometry for window " << window;
            return {};
        }
        // Rendering and the posted progress come after the window is mapped.
        shot = display->screenshotWhen(
            [&](const Screenshot& s) {
                return isRed(at(s, *place, installBadge)) && isBlue(at(s, *place, barDone)) &&
                       at(s, *place, artwork) != test::Xvfb::backdrop &&
                       (!display->composited() ||
                        at(s, *place, seeThrough[0]) == test::Xvfb::backdrop);
            },
            30s);
        return *place;
    }

    static Rgb at(const Screenshot& s, const Rect& window, Point point) {
        return s.at(window.x + point.x, window.y + point.y);
    }

    void xdotool(const std::vector<std::string>& args) {
        auto result = display->tool("xdotool", args);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    }
    void moveTo(const Rect& window, Point point) {
        xdotool(
            {"mousemove", std::to_string(window.x + point.x), std::to_string(window.y + point.y)});
    }
    void clickAt(const Rect& window, Point point) {
        moveTo(window, point);
        xdotool({"click", "1"});
    }

    void keep(const Screenshot& s, const std::string& name, const Rect& area) {
        if (const char* folder = std::getenv("KORVANE_SCREENSHOT_DIR")) {
            EXPECT_TRUE(s.savePng(fs::path(folder) / name, area));
        }
    }

    test::TempDir work;
    test::TestServer server;
    std::unique_ptr<test::Xvfb> display;
    std::unique_ptr<test::BackgroundProcess> process;
    std::string window;
    Screenshot shot;
};

TEST_F(WindowTest, StartUpShowsThePageInASeeThroughFramelessWindow) {
    Rect place = showWindow();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(place.width, 728);
    EXPECT_EQ(place.height, 624);
    ASSERT_FALSE(shot.empty());
    keep(shot, "window-startup.png", place);

    EXPECT_TRUE(isRed(at(shot, place, installBadge)))
        << "install badge " << toString(at(shot, place, installBadge));
    EXPECT_TRUE(isBlue(at(shot, place, barDone)))
        << "done part of the bar " << toString(at(shot, place, barDone));
    EXPECT_TRUE(isDark(at(shot, place, barLeft)))
        << "rest of the bar " << toString(at(shot, place, barLeft));
    EXPECT_NE(at(shot, place, artwork), test::Xvfb::backdrop) << "the top band is painted";
    if (display->composited()) {
        for (Point point : seeThrough)
            EXPECT_EQ(at(shot, place, point), test::Xvfb::backdrop)
                << "at " << point.x << "," << point.y << ": " << toString(at(shot, place, point));
    } else {
        std::cout << "no compositing manager (xcompmgr): see-through pixels not checked\n";
    }

    // No frame of the window manager's around it, and the page's icon on it.
    auto frame = display->tool("xprop", {"-id", window, "_MOTIF_WM_HINTS", "_NET_WM_ICON"});
    EXPECT_NE(frame.output.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"),
              std::string::npos)
        << frame.output;
    EXPECT_NE(frame.output.find("Icon ("), std::string::npos) << "no window icon";

    // Nothing went wrong on the way: no warnings, no error of the page's script.
    EXPECT_EQ(launcherErrors(), "");
    // The posted progress went through the module's queue into the page.
    EXPECT_NE(record().find("set_style id=\"speedValue\" name=\"width\" value=\"25%\" posted"),
              std::string::npos);
}

TEST_F(WindowTest, HoveringTheInstallButtonSwapsItsPicture) {
    Rect place = showWindow();
    ASSERT_FALSE(window.empty());
    Rect badge{place.x + badgeArea.x, place.y + badgeArea.y, badgeArea.width, badgeArea.height};
    // Off the button first, so the picture before is the plain one.
    moveTo(place, adsFrame);
    Screenshot before = display->screenshot();
    moveTo(place, installBadge);
    Screenshot hovered = display->screenshotWhen(
        [&](const Screenshot& s) { return before.differences(s, badge) > 500; }, 10s);
    EXPECT_GT(before.differences(hovered, badge), 500u) << "the picture did not change";
    keep(hovered, "window-install-hover.png", place);
}

TEST_F(WindowTest, CloseButtonEndsTheLauncher) {
    Rect place = showWindow();
    ASSERT_FALSE(window.empty());
    clickAt(place, closeButton);
    auto status = process->waitFor(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the close button";
    EXPECT_EQ(*status, 0) << launcherErrors();
    EXPECT_TRUE(record().ends_with("close\n")) << record();
}

TEST_F(WindowTest, MinimiseButtonIconifiesTheWindow) {
    Rect place = showWindow();
    ASSERT_FALSE(window.empty());
    if (!display->managed())
        GTEST_SKIP() << "no window manager (jwm) to minimise to";
    clickAt(place, minimiseButton);
    std::string state;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
        state = display->tool("xprop", {"-id", window, "WM_STATE"}).output;
        if (state.find("Iconic") != std::string::npos)
            break;
    }
    EXPECT_NE(state.find("window state: Iconic"), std::string::npos) << state;
    EXPECT_NE(record().find("state minimized\n"), std::string::npos);
    ASSERT_TRUE(process->running());

    // Brought back by the window manager, the page answers the pointer again.
    xdotool({"windowactivate", "--sync", window});
    clickAt(place, closeButton);
    auto status = process->waitFor(30s);
    ASSERT_TRUE(status.has_value()) << "the restored window does not answer";
    EXPECT_EQ(*status, 0);
}

TEST_F(WindowTest, DraggingTheArtworkMovesTheWindowAndDraggingAControlDoesNot) {
    Rect place = showWindow();
    ASSERT_FALSE(window.empty());
    // The move starts when the page has seen the press; the steps give it time to.
    auto drag = [&](Point from, int dx, int dy) {
        moveTo(place, from);
        xdotool({"mousedown", "1"});
        for (int step = 1; step <= 4; ++step) {
            std::this_thread::sleep_for(200ms);
            moveTo(place, {from.x + dx * step / 4, from.y + dy * step / 4});
        }
        std::this_thread::sleep_for(200ms);
        xdotool({"mouseup", "1"});
    };

    drag(adsFrame, 90, 40);
    std::this_thread::sleep_for(500ms);
    auto still = display->geometry(window);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->x, place.x);
    EXPECT_EQ(still->y, place.y);

    drag(artwork, 120, 80);
    std::optional<Rect> moved;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
        moved = display->geometry(window);
        if (moved && (moved->x != place.x || moved->y != place.y))
            break;
    }
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->x, place.x + 120);
    EXPECT_EQ(moved->y, place.y + 80);
}

TEST_F(WindowTest, ClickOnTheAdFrameReachesThePageScript) {
    Rect place = showWindow();
    ASSERT_FALSE(window.empty());
    clickAt(place, adsFrame);
    std::string expected = std::string(settings::promotionUrl) + "\n";
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline && !fs::exists(opened());
         std::this_thread::sleep_for(100ms)) {
    }
    ASSERT_TRUE(fs::exists(opened())) << "nothing opened; record:\n" << record();
    // The frame element is the click's target, as if the frame itself had passed it on.
    EXPECT_NE(record().find("click id=\"adsFrame\"\n"), std::string::npos) << record();
    EXPECT_EQ(record().find("click id=\"\""), std::string::npos) << record();
    EXPECT_EQ(test::readFile(opened()), expected);
    EXPECT_NE(record().find("call name=\"handleOpenAds\" args=[\"" +
                            std::string(settings::promotionUrl) + "\"] result=undefined"),
              std::string::npos)
        << record();
}

TEST(WindowWithoutDisplayTest, CreatingTheWindowFailsWithAnErrorCode) {
    const std::string launcher = test::testBinaryDirectory() + "/../bin/korvane-launcher";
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
    const std::string driver = bin + "/korvane_window_driver";

    void SetUp() override {
        WindowTest::SetUp();
        if (!IsSkipped() && !fs::exists(driver))
            GTEST_SKIP() << "no " << driver;
    }

    std::unique_ptr<test::BackgroundProcess> startDriver(const std::string& page,
                                                         const std::vector<std::string>& options) {
        test::writeFile(work.path() / "page.html", page);
        std::vector<std::string> args{(work.path() / "page.html").string()};
        args.insert(args.end(), options.begin(), options.end());
        return std::make_unique<test::BackgroundProcess>(
            driver, args,
            std::map<std::string, std::optional<std::string>>{
                {"DISPLAY", display->display()},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"KORVANE_ENGINE_RECORD", std::nullopt},
                {"ASAN_OPTIONS", "detect_leaks=0"}},
            work.path() / "driver.out", work.path() / "driver.err");
    }

    std::string output() const { return test::readFile(work.path() / "driver.out"); }

    // Waits up to limit for line in the driver's output.
    bool said(const std::string& line, std::chrono::milliseconds limit = 10s) const {
        for (auto deadline = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
            if (output().find(line + "\n") != std::string::npos)
                return true;
        }
        return output().find(line + "\n") != std::string::npos;
    }
};

TEST_F(DriverTest, PageScriptCallsCarryTheirArgumentTypes) {
    // The script runs once the document is parsed (the button after it is there) and
    // finds the functions the program defined after loading the page.
    auto process = startDriver(
        "<html><body style=\"margin:0\"><script type=\"text/tiscript\">\n"
        "view.probe('text \\u2028 \"quoted\"', 42, 1.5, true, null, undefined, {a: 1}, [1, 2]);\n"
        "self.select('#b').onClick = function() { view.probe('clicked'); };\n"
        "</script><button id=\"b\" style=\"width:100px;height:100px\">b</button></body></html>",
        {"--function", "probe", "--click", "b"});
    EXPECT_TRUE(said("call probe string:text \u2028 \"quoted\" number:42 number:1.5 "
                     "boolean:true null:null undefined:undefined other:[object Object] "
                     "other:1,2",
                     60s))
        << output() << test::readFile(work.path() / "driver.err");
    auto id = display->findWindow("^Korvane$", 30s);
    ASSERT_TRUE(id);
    auto place = display->geometry(*id);
    ASSERT_TRUE(place);
    xdotool({"mousemove", std::to_string(place->x + 50), std::to_string(place->y + 50)});
    xdotool({"click", "1"});
    // The page's handler and the program's both get the click.
    EXPECT_TRUE(said("call probe string:clicked")) << output();
    EXPECT_TRUE(said("click b")) << output();
}

// A flood of progress posted from another thread is coalesced: the loop gets through it
// and the window still answers.
TEST_F(DriverTest, FloodOfPostedUpdatesDoesNotStallTheWindow) {
    auto process =
        startDriver("<html><body style=\"margin:0;background:#ffffff\">"
                    "<div id=\"bar\" style=\"height:40px;width:0%;background:#0000ff\"></div>"
                    "<button id=\"done\" style=\"width:100px;height:100px\">done</button>"
                    "</body></html>",
                    {"--click", "done", "--flood", "bar", "100000"});
    auto id = display->findWindow("^Korvane$", 60s);
    ASSERT_TRUE(id) << test::readFile(work.path() / "driver.err");
    auto place = display->geometry(*id);
    ASSERT_TRUE(place);
    // The last update wins: the bar ends at full width.
    Screenshot full = display->screenshotWhen(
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
