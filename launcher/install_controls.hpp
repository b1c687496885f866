#pragma once

#include "ui/engine.hpp"

#include <cstdint>
#include <string>

// The install and stop buttons.
namespace korvane {

// Reads the install folder from the page (start-up discovery has just written it) and
// registers installPack() for the page's install button.
void handlerClickInstall(ui::Window window, ui::Element root);

// Makes the stop button bring the install button back and turn the download switch off.
void handleStopInstall(ui::Element root);

// What the page's install button does: swaps the buttons and hands the install to its
// sequence on a thread of its own (launcher/install_flow.hpp), which looks the package up
// again and downloads each usable link. Runs on the UI thread and returns at once.
void installPack(ui::Element root, const std::string& savePath);

} // namespace korvane
