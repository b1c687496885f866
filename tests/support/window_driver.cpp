/*
 * Runs the driver binary as a background process on a given display and follows it through files.
 * The constructor writes the page before it starts the process, and the readers load the output
 * files afresh on each call, so they see whatever has been written so far.
 */
#include "support/window_driver.hpp"

#include "support/files.hpp"
#include "support/window_session.hpp"

#include <thread>

namespace korvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string WindowDriver::program() {
    std::string path = WindowSession::binaryFolder() + "/korvane_window_driver";
    return fs::exists(path) ? path : "";
}

WindowDriver::WindowDriver(const Xvfb& display, const fs::path& folder, const std::string& page,
                           const std::vector<std::string>& options, const Environment& environment)
    : folder_(folder) {
    writeFile(folder / "page.html", page);
    std::vector<std::string> args{(folder / "page.html").string()};
    args.insert(args.end(), options.begin(), options.end());
    Environment driverEnvironment{{"DISPLAY", display.display()},
                                  {"WAYLAND_DISPLAY", std::nullopt},
                                  {"KORVANE_ENGINE_RECORD", std::nullopt},
                                  {"ASAN_OPTIONS", "detect_leaks=0"}};
    // Applied after the defaults, so a caller's entry for the same name, DISPLAY included,
    // replaces them.
    for (const auto& [name, value] : environment)
        driverEnvironment[name] = value;
    process_ = std::make_unique<BackgroundProcess>(program(), args, driverEnvironment,
                                                   folder / "driver.out", folder / "driver.err");
}

std::string WindowDriver::output() const {
    return readFile(folder_ / "driver.out");
}

std::string WindowDriver::errors() const {
    return readFile(folder_ / "driver.err");
}

bool WindowDriver::said(const std::string& line, std::chrono::milliseconds limit) const {
    for (auto deadline = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
        // The added line feed makes this wait for the line's end, so a half-written line does not
        // match.
        if (output().find(line + "\n") != std::string::npos)
            return true;
    }
    // A last look catches a line that came during the final sleep, and gives a limit of zero one
    // check.
    return output().find(line + "\n") != std::string::npos;
}

} // namespace korvane::test
