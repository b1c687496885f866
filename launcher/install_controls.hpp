#pragma once

#include "ui/engine.hpp"

#include <cstdint>
#include <string>

// The install and stop buttons, and the reporters that carry the download and the
// extraction onto the page.
namespace korvane {

// Reads the install folder from the page (start-up discovery has just written it) and
// registers installPack() for the page's install button.
void handlerClickInstall(ui::Window window, ui::Element root);

// Makes the stop button bring the install button back and turn the download switch off.
void handleStopInstall(ui::Element root);

// What the page's install button does: swaps the buttons, looks the package up again and
// starts a download for each usable link. Runs on the UI thread.
void installPack(ui::Element root, const std::string& savePath);

} // namespace korvane
