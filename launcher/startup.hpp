#pragma once

#include "platform/drives.hpp"
#include "ui/engine.hpp"

#include <vector>

namespace korvane {

// Finds the package on the download page and, for each usable link, picks the drive,
// writes the install folder into the page, makes sure the folder and the package file
// exist and shows how much of the package is already there. Runs on the UI thread before
// the window is shown; the progress display is updated through posted page updates.
void initDownSize(ui::Element root, const std::vector<storageInfo>& disks);

// The whole run: inventory, window, page, start-up discovery, wiring, loop. Returns the
// process's exit status.
int runLauncher();

} // namespace korvane
