#pragma once

#include "ui/engine.hpp"

#include <string_view>

// The page's two ways out to the web browser: the gift button and the ad frame.
namespace korvane {

// Opens a web address in the default browser without waiting. Only http and https
// addresses are opened: the ad frame's script can pass anything, and a file path or a
// custom scheme handed to the desktop would start other programs.
void openLink(std::string_view address);

// Makes a click on the gift button open the promotion link.
void handlerOpenUrl(ui::Element root);

// Registers handleOpenAds(address) for the page: opens the text of its first argument.
void handlerOpenAds(ui::Window window);

} // namespace korvane
