#pragma once

#include "platform/error.hpp"
#include "platform/progress.hpp"

#include <chrono>
#include <string_view>

namespace korvane {

struct DownloadOptions {
    // A body that delivers no byte for this long counts as a failed read.
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
};

// How a download ended when it did not fail.
enum class DownloadEnd {
    finished,        // the body ended; the final report has been made
    alreadyComplete, // the file held the whole package; the final report (0) has been made
    stopped,         // the download switch turned off; no final report
};

// Why a download failed. Nothing of it has been logged yet: the caller logs it once.
enum class DownloadFault {
    packageFile, // the package file cannot be opened or measured
    request,     // no answer (no connection, refused, too many redirects, ...)
    refused,     // an answer that cannot continue the file (status, range, encoding)
    interrupted, // the body broke off (dropped, short, stalled); every byte is kept
    write,       // the package file cannot be locked, placed or written (a full disk)
};

struct DownloadError {
    DownloadFault fault;
    Error error;
};

// Brings the package file (install folder + "/" + package file name) up to the whole
// package, appending from its current end. After every block that keeps the stream going
// it reports (count, "null") as a task of its own; when the stream ends cleanly it
// reports (count, package file name) on this thread. The count is what this call wrote.
//
// The answer is checked before a byte is written: 206 from the file's end is appended; a
// 200 (range ignored) has the bytes already on disk skipped; a 416 for a file that already
// holds the whole package ends at once with a final report of 0. Anything else, a failed
// read and a stall end without a final report, keeping every byte received so the next
// call resumes. A stop (switch off) ends before the next block, without a report. One
// worker at a time writes a given file: the next waits for the lock.
ErrorOr<DownloadEnd, DownloadError> downloadFile(std::string_view packageUrl,
                                                 std::string_view installFolder,
                                                 const ProgressReporter& reporter,
                                                 const DownloadOptions& options = {});

} // namespace korvane
