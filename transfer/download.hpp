#pragma once

#include "platform/error.hpp"
#include "transfer/progress.hpp"

#include <chrono>
#include <string_view>

namespace korvane {

struct DownloadOptions {
    // A body that delivers no byte for this long counts as a failed read.
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
};

// Brings the package file (install folder + "/" + package file name) up to the whole
// package, appending from its current end. After every block that keeps the stream going
// it reports (count, "null") as a task of its own; when the stream ends cleanly it
// reports (count, package file name) on this thread. The count is what this call wrote.
//
// The answer is checked before a byte is written: 206 from the file's end is appended; a
// 200 (range ignored) has the bytes already on disk skipped; a 416 for a file that already
// holds the whole package ends at once with a final report of 0. Anything else, a failed
// read and a stall end with a log line and no final report, keeping every byte received
// so the next call resumes. A stop (switch off) ends before the next block, without a
// report. One worker at a time writes a given file: the next waits for the lock.
ErrorOr<void> downloadFile(std::string_view packageUrl, std::string_view installFolder,
                           const ProgressReporter& reporter, const DownloadOptions& options = {});

} // namespace korvane
