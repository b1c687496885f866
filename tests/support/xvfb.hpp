#pragma once

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A private X display for the real-window tests: Xvfb on a free display number, with a
// window manager (jwm) painting a known backdrop colour and a compositing manager
// (xcompmgr) so that see-through windows show what lies behind them. Screenshots are read
// straight from Xvfb's frame buffer file, which holds what is on the screen after
// compositing (XGetImage of the root does not, for see-through windows).
namespace korvane::test {

struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::string toString(const Rgb& colour); // "#rrggbb"

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Point {
    int x = 0, y = 0;
};

class Screenshot {
  public:
    Screenshot() = default;
    Screenshot(int width, int height, std::vector<std::uint8_t> rgb);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return rgb_.empty(); }
    // The pixel at x, y; black outside the picture.
    Rgb at(int x, int y) const;
    // How many pixels differ between the two pictures within area.
    std::size_t differences(const Screenshot& other, const Rect& area) const;
    // Writes area (all of it by default) as an 8-bit RGB PNG.
    bool savePng(const std::filesystem::path& path, std::optional<Rect> area = {}) const;

  private:
    int width_ = 0, height_ = 0;
    std::vector<std::uint8_t> rgb_;
};

class Xvfb {
  public:
    // The colour the window manager paints the backdrop with.
    static constexpr Rgb backdrop{0, 255, 0};

    // What is missing to run a display here (Xvfb, xdotool, xprop), or empty.
    static std::string missingTools();

    enum class Compositing { whenInstalled, off };

    // Starts the display and, when they are installed, the window manager and (unless
    // told off) the compositing manager. Check started() before use.
    explicit Xvfb(Compositing compositing = Compositing::whenInstalled);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool started() const { return !display_.empty(); }
    const std::string& error() const { return error_; }
    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }
    // A window manager runs (it minimises windows and keeps WM_STATE).
    bool managed() const { return windowManager_ != nullptr; }
    // A compositing manager runs (see-through windows show the backdrop).
    bool composited() const { return compositor_ != nullptr; }

    Screenshot screenshot() const;
    // Takes screenshots until done accepts one or limit passes; the last one taken.
    template <typename Done>
    Screenshot screenshotWhen(Done done, std::chrono::milliseconds limit) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        Screenshot shot = screenshot();
        while (!done(shot) && std::chrono::steady_clock::now() < deadline) {
            pause();
            shot = screenshot();
        }
        return shot;
    }
    // The same, once done accepts a screenshot that the one before it matches in area: the
    // screen has settled (every picture decoded, a compositor's fade over).
    template <typename Done>
    Screenshot settledScreenshotWhen(Done done, Rect area, std::chrono::milliseconds limit) const {
        Screenshot last;
        return screenshotWhen(
            [&](const Screenshot& s) {
                const bool settled = !last.empty() && last.differences(s, area) == 0;
                last = s;
                return settled && done(s);
            },
            limit);
    }

    // Runs an X tool (xdotool, xprop, ...) on this display, to its end or for limit at most.
    ProgramResult tool(const std::string& name, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The first visible window whose name matches, waiting up to limit for it.
    std::optional<std::string> findWindow(const std::string& name,
                                          std::chrono::milliseconds limit) const;
    // The window's position and size on the screen.
    std::optional<Rect> geometry(const std::string& window) const;

  private:
    static void pause();

    TempDir folder_; // the frame buffer and the servers' output
    std::string display_;
    std::string error_;
    std::unique_ptr<BackgroundProcess> server_;
    std::unique_ptr<BackgroundProcess> windowManager_;
    std::unique_ptr<BackgroundProcess> compositor_;
};

} // namespace korvane::test
