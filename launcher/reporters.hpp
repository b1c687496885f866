#pragma once

#include "platform/progress.hpp"
#include "ui/engine.hpp"

#include <cstdint>
#include <optional>
#include <string>

// The reporters that carry the download and the extraction onto the page, and the steps
// of the flow that follow from them: the end of a download starts the extraction, the end
// of the extraction hands over to the game.
namespace korvane {

struct ProgressElements {
    std::optional<ui::Element> speed;   // the progress bar
    std::optional<ui::Element> strong;  // the size text
    std::optional<ui::Element> stopBtn; // the stop button
};

// One download's reporter: downSize and totalSize are what its resume probe measured.
// Block reports ("null") show the bar and the size text; the final report (the package
// file name) also switches the page to the extraction and starts it on a thread of its
// own.
ProgressReporter downloadReporter(std::int64_t downSize, std::int64_t totalSize,
                                  ProgressElements elements, std::string savePath);

// The extraction's reporter: "now" shows the bar; "ok" starts the game and ends the
// process.
ProgressReporter extractionReporter(std::string savePath, std::int64_t totalSize,
                                    std::optional<ui::Element> speed);

} // namespace korvane
