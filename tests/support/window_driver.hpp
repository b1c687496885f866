#pragma once

#include "support/run_program.hpp"
#include "support/xvfb.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The engine module on its own, showing a test page through the window driver
// (ui/webkit/window_driver.cpp, built beside the launcher) on a private display; what the
// page does comes out as lines of the driver's output.
namespace korvane::test {

class WindowDriver {
  public:
    // Where the driver is; empty when it was not built.
    static std::string program();

    // Writes page to folder and starts the driver on it with options; its output and
    // errors go to files in folder. environment adds to what the driver gets.
    WindowDriver(const Xvfb& display, const std::filesystem::path& folder, const std::string& page,
                 const std::vector<std::string>& options, const Environment& environment = {});

    std::string output() const;
    std::string errors() const;
    // Waits up to limit for line in the output.
    bool said(const std::string& line,
              std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    BackgroundProcess& process() { return *process_; }

  private:
    std::filesystem::path folder_;
    std::unique_ptr<BackgroundProcess> process_;
};

} // namespace korvane::test
