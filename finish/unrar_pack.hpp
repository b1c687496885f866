#pragma once

#include "platform/error.hpp"
#include "platform/progress.hpp"

#include <string>

namespace korvane {

// Unpacks the downloaded package fname (a file name) lying in savePath (the install
// folder, Windows form) into savePath itself. While it runs, ret gets (bytes on disk in
// savePath less the package, "now") at every third second of the local clock, each as a
// task of its own. On success ret(0, "ok") is called on this thread and returns before
// this does. A failed extraction returns the extractor's error after "end unrar", with no
// "ok": the game must not be started from a package that did not unpack.
ErrorOr<void> unRarPack(const std::string& fname, const std::string& savePath,
                        ProgressReporter ret);

} // namespace korvane
