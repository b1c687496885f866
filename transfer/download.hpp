#pragma once

#include "platform/error.hpp"
#include "platform/progress.hpp"
#include "transfer/download_switch.hpp"
#include "transfer/http_client.hpp"

#include <chrono>
#include <string_view>

namespace korvane {

struct DownloadOptions {
    // A request that receives nothing for this long, in any phase, has failed.
    std::chrono::milliseconds stallTimeout = http::kStallTimeout;
    // The package's length as the length probe found it (-1: unknown): the download is
    // complete only when the file holds the whole package, and this is the length to hold
    // when the answer itself gives none.
    std::int64_t expectedLength = -1;
    // When the download must end: the stop button, taken when the download was started.
    StopSignal stop = StopSignal::now();
};

// How a download ended when it did not fail.
enum class DownloadEnd {
    finished,        // the file holds the whole package; the final report has been made
    alreadyComplete, // the file held the whole package; the final report (0) has been made
    stopped,         // the stop button; no final report
};

// Why a download failed. Nothing of it has been logged yet: the caller logs it once.
enum class DownloadFault {
    packageFile, // the package file cannot be opened or measured
    request,     // no answer (no connection, refused, a silent server, too many redirects)
    refused,     // an answer that cannot continue the file (status, range, encoding)
    interrupted, // the body broke off or ended short, or the file went; every byte is kept
    write,       // the package file cannot be locked, placed or written (a full disk)
};

struct DownloadError {
    DownloadFault fault;
    Error error;
};

// Brings the package file (install folder + "/" + package file name) up to the whole
// package, appending from its current end. After every block that keeps the stream going
// it reports (count, "null") as a task of its own; once the file holds the whole package
// it reports (count, package file name) on this thread. The count is what the file grew by
// since this call began (negative while a file that had to start over is refilled).
//
// The answer is checked before a byte is written. What identifies the package (ETag,
// Last-Modified, length) is kept beside the file and sent as If-Range, so a file is only
// ever continued with bytes of the same package: an answer that shows another package, or
// a file longer than the package, starts the file over from byte 0. A 200 with the whole
// package from a server that ignores ranges (to a plain range, or to If-Range with the
// very validators kept) has its first bytes checked against those on disk: the file goes
// on from the first byte that differs, or from its end, so a resume never costs the bytes
// on disk that are right. A 416 for a file that holds the whole package ends at once with a
// final report of 0. A refused answer, a
// failed or short body and a silent server end without a final report, keeping every byte
// received so the next call resumes. A stop ends the download within a quarter of a second
// in any phase, without a report. One worker at a time writes a given file: the next waits
// for the lock.
ErrorOr<DownloadEnd, DownloadError> downloadFile(std::string_view packageUrl,
                                                 std::string_view installFolder,
                                                 const ProgressReporter& reporter,
                                                 const DownloadOptions& options = {});

} // namespace korvane
