#pragma once

#include "transfer/progress.hpp"

#include <string>

namespace korvane {

// Unpacks the downloaded package fname (a file name) lying in savePath (the install
// folder, Windows form) into savePath itself. While it runs, ret gets (bytes on disk in
// savePath less the package, "now") at every third second of the local clock, each as a
// task of its own. On success ret(0, "ok") is called on this thread and returns before
// this does. A failed extraction is a fatal log line: the process ends with status 1, the
// game is not started and the package stays for the next install to extract again.
void unRarPack(const std::string& fname, const std::string& savePath, ProgressReporter ret);

} // namespace korvane
