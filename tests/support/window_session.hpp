#pragma once

#include "support/launcher_run.hpp"
#include "support/xvfb.hpp"

#include <chrono>
#include <string>
#include <vector>

// The real-window tests' kit: the launcher with the WebKitGTK module (build/<preset>/bin/)
// in a real window on a private X display, driven with the pointer as a player would.
// Points on the page are given from the window's top left corner (see
// launcher/page/launcher.html).
namespace korvane::test {

// The page's colours, as the window shows them: the red hexagon of the install and stop
// badge, the blue of the progress bar, the dark rest of the bar.
bool isRed(Rgb colour);
bool isBlue(Rgb colour);
bool isDark(Rgb colour);

// Starts the display and the launcher on it, and acts on its window.
class WindowSession {
  public:
    static std::string binaryFolder();
    // Why it cannot run here (tools or the module missing), or empty.
    static std::string unavailable();

    // Starts the display; check display().started() before use.
    explicit WindowSession(const Publisher& publisher);

    Xvfb& display() { return display_; }
    LauncherRun& launcher() { return launcher_; }
    const LauncherRun& launcher() const { return launcher_; }

    // Parks the pointer off the window, starts the launcher and waits for its window;
    // false, with the test failed, when none comes.
    bool open(std::chrono::milliseconds limit = std::chrono::seconds(60));
    const std::string& window() const { return window_; }
    const Rect& place() const { return place_; }

    Rgb at(const Screenshot& shot, Point point) const;
    Rect onScreen(const Rect& area) const;

    // Runs xdotool on the display; the test fails when it does.
    void xdotool(const std::vector<std::string>& args);
    void moveTo(Point point);
    void click(Point point);
    // Takes the pointer off the window, out of the screenshots' way.
    void park();
    // Saves the window's part of shot as name in the work folder and, when
    // KORVANE_SCREENSHOT_DIR is set, there too.
    void keep(const Screenshot& shot, const std::string& name);

  private:
    Xvfb display_;
    LauncherRun launcher_;
    std::string window_;
    Rect place_;
};

} // namespace korvane::test
