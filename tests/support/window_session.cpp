/*
 * Starts the launcher on a virtual X display and works its window through xdotool and screenshots.
 * open() must succeed first: it finds the window and stores its place, which the other methods add
 * to window-relative points to get screen coordinates. Failures are reported to GoogleTest without
 * throwing.
 */
#include "support/window_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace korvane::test {

namespace fs = std::filesystem;

// Off the window wherever the window manager puts it on the 1024x768 screen.
constexpr Point kParked{1020, 760};

bool isRed(Rgb c) {
    return c.r > 150 && c.g < 100 && c.b < 100;
}
bool isBlue(Rgb c) {
    // Blue must also lead red by more than 40, so a near-white 250, 250, 255 is not blue.
    return c.b > 150 && c.b > c.r + 40;
}
bool isDark(Rgb c) {
    return c.r < 80 && c.g < 80 && c.b < 80;
}

std::string WindowSession::binaryFolder() {
    return testBinaryDirectory() + "/../bin";
}

std::string WindowSession::unavailable() {
    if (std::string missing = Xvfb::missingTools(); !missing.empty())
        return "the real-window tests need " + missing;
    if (!fs::exists(binaryFolder() + "/korvane-launcher") ||
        !fs::exists(binaryFolder() + "/korvane-engine.so"))
        return "no launcher with the WebKitGTK module in " + binaryFolder();
    return "";
}

// display_ is declared before launcher_, so it is built first and destroyed last, and the launcher
// never outlives its display.
WindowSession::WindowSession(const Publisher& publisher)
    : launcher_(binaryFolder() + "/korvane-launcher", publisher) {
    launcher_.setEnvironment("DISPLAY", display_.display());
    launcher_.setEnvironment("WAYLAND_DISPLAY", std::nullopt);
    // The user's PATH behind the stand-ins: GTK and WebKit may start programs of their own.
    const char* path = std::getenv("PATH");
    launcher_.setEnvironment("PATH", (launcher_.work().path() / "bin").string() + ":" +
                                         (path != nullptr ? path : "/usr/bin:/bin"));
}

bool WindowSession::open(std::chrono::milliseconds limit) {
    park();
    launcher_.start();
    auto id = display_.findWindow("^Korvane$", limit);
    if (!id) {
        ADD_FAILURE() << "no window; launcher errors:\n" << launcher_.errors();
        return false;
    }
    window_ = *id;
    auto geometry = display_.geometry(window_);
    if (!geometry) {
        ADD_FAILURE() << "no geometry for window " << window_;
        return false;
    }
    // Read once: if the window moves afterwards, clicks and pixel reads still use the old
    // position.
    place_ = *geometry;
    return true;
}

Rgb WindowSession::at(const Screenshot& shot, Point point) const {
    // With the window at 100, 50, the point 10, 20 reads the screen pixel 110, 70.
    return shot.at(place_.x + point.x, place_.y + point.y);
}

Rect WindowSession::onScreen(const Rect& area) const {
    return {place_.x + area.x, place_.y + area.y, area.width, area.height};
}

void WindowSession::xdotool(const std::vector<std::string>& args) {
    auto result = display_.tool("xdotool", args);
    // A failed EXPECT does not return, so click() still presses the button after a failed move.
    EXPECT_EQ(result.exitCode, 0) << "xdotool: " << result.errors;
}

void WindowSession::moveTo(Point point) {
    xdotool({"mousemove", std::to_string(place_.x + point.x), std::to_string(place_.y + point.y)});
}

void WindowSession::click(Point point) {
    moveTo(point);
    xdotool({"click", "1"});
}

void WindowSession::park() {
    // Takes screen coordinates without place_, which lets open() call it before there is a window.
    xdotool({"mousemove", std::to_string(kParked.x), std::to_string(kParked.y)});
}

void WindowSession::keep(const Screenshot& shot, const std::string& name) {
    const Rect window = onScreen({0, 0, place_.width, place_.height});
    EXPECT_TRUE(shot.savePng(launcher_.work().path() / name, window)) << name;
    if (const char* folder = std::getenv("KORVANE_SCREENSHOT_DIR")) {
        EXPECT_TRUE(shot.savePng(fs::path(folder) / name, window)) << name;
    }
}

} // namespace korvane::test
