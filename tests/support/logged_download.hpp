#pragma once

#include "transfer/download.hpp"

#include <string>
#include <string_view>

namespace korvane::test {

struct LoggedDownload {
    ErrorOr<DownloadEnd, DownloadError> result;
    // What the download logged, then its error's message: what the install logs for it.
    std::string log;
};

// Runs downloadFile with standard error captured, and waits for the reports it handed on
// as tasks.
LoggedDownload downloadLogged(std::string_view url, std::string_view folder,
                              const ProgressReporter& reporter, const DownloadOptions& options);

} // namespace korvane::test
