#pragma once

#include "platform/progress.hpp"
#include "ui/engine.hpp"

#include <cstdint>
#include <optional>
#include <string>

// The reporters that carry the download and the extraction onto the page. They only
// paint: they turn counts into the page's texts and post them. What follows a step's end
// is the install sequence's to decide (launcher/install_flow.cpp).
namespace korvane {

struct ProgressElements {
    std::optional<ui::Element> speed;   // the progress bar
    std::optional<ui::Element> strong;  // the size text
    std::optional<ui::Element> stopBtn; // the stop button
};

// One download's reporter: downSize and totalSize are what its resume probe measured.
// Block reports ("null") and the final report (the package file name) show the bar and
// the size text; after the final one no block report is shown any more.
ProgressReporter downloadReporter(std::int64_t downSize, std::int64_t totalSize,
                                  ProgressElements elements);

// The extraction's reporter: "now" shows the bar; "ok" shows nothing.
ProgressReporter extractionReporter(std::int64_t totalSize, std::optional<ui::Element> speed);

// The page as the extraction begins: "解压中" in the size text, an empty bar labelled "0%",
// and a stop button that takes no more clicks (an extraction cannot be stopped).
void showExtractionStart(const ProgressElements& elements);

} // namespace korvane
