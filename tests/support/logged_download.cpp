/*
 * Runs one download while gtest captures standard error, and returns its result with the text.
 */
#include "support/logged_download.hpp"

#include "platform/task_executor.hpp"

#include <gtest/gtest.h>

namespace korvane::test {

LoggedDownload downloadLogged(std::string_view url, std::string_view folder,
                              const ProgressReporter& reporter, const DownloadOptions& options) {
    testing::internal::CaptureStderr();
    auto result = downloadFile(url, folder, reporter, options);
    // Must come before the capture ends, or output from tasks still running would miss the log.
    waitForTasks();
    std::string log = testing::internal::GetCapturedStderr();
    if (!result)
        log += result.error().error.message + "\n";
    return {std::move(result), std::move(log)};
}

} // namespace korvane::test
