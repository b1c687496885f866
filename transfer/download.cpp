#include "transfer/download.hpp"

#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/progress.hpp"
#include "platform/task_executor.hpp"
#include "transfer/buffered_writer.hpp"
#include "transfer/download_switch.hpp"
#include "transfer/http_client.hpp"
#include "transfer/pack_name.hpp"

#include <array>
#include <charconv>
#include <type_traits>

namespace korvane {
namespace {

constexpr std::size_t kBlockSize = 32768;
constexpr std::size_t kWriteBufferSize = 4096;

// What to do with the server's answer to "Range: bytes=START-".
struct ResumePlan {
    bool alreadyComplete = false; // nothing to fetch: the file holds the whole package
    std::int64_t skip = 0;        // leading body bytes that are already on disk
};

struct ContentRange {
    std::optional<std::int64_t> first; // absent in "bytes */N"
    std::optional<std::int64_t> total; // absent in "bytes A-B/*"
};

std::optional<std::int64_t> parseCount(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::optional<ContentRange> parseContentRange(std::string_view text) {
    if (!text.starts_with("bytes "))
        return std::nullopt;
    text.remove_prefix(6);
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    ContentRange range;
    std::string_view span = text.substr(0, slash);
    std::string_view total = text.substr(slash + 1);
    if (total != "*") {
        range.total = parseCount(total);
        if (!range.total)
            return std::nullopt;
    }
    if (span != "*") {
        std::size_t dash = span.find('-');
        if (dash == std::string_view::npos)
            return std::nullopt;
        range.first = parseCount(span.substr(0, dash));
        if (!range.first || !parseCount(span.substr(dash + 1)))
            return std::nullopt;
    }
    return range;
}

ErrorOr<ResumePlan> planResume(const http::Response& response, std::int64_t start,
                               std::string_view url) {
    std::string where = "package " + std::string(url);
    if (auto encoding = response.header("content-encoding"); encoding && *encoding != "identity")
        return fail(where + ": the server sent the package with Content-Encoding " + *encoding +
                    ", which would not be the package's own bytes; nothing written");

    std::string contentRange = response.header("content-range").value_or("");
    switch (response.status()) {
    case 206: {
        auto range = parseContentRange(contentRange);
        if (!range || range->first != start)
            return fail(where + ": asked for bytes from " + std::to_string(start) +
                        " but the answer covers \"" + contentRange + "\"; nothing written");
        return ResumePlan{};
    }
    case 200: {
        // The server ignored the range and sends the package from its first byte. The bytes
        // already on disk are skipped, so the file and the reported counts go on as for a
        // 206; a body shorter than what is on disk cannot be this package.
        std::int64_t length = response.contentLength();
        if (length >= 0 && length < start)
            return fail(where + ": the server sent the whole package of " + std::to_string(length) +
                        " bytes, fewer than the " + std::to_string(start) +
                        " already on disk; nothing written");
        if (start > 0)
            logPrintf("package %s: the server ignored the range; skipping the first %lld bytes "
                      "already on disk",
                      std::string(url).c_str(), static_cast<long long>(start));
        return ResumePlan{.skip = start};
    }
    case 416: {
        auto range = parseContentRange(contentRange);
        if (range && !range->first && range->total == start)
            return ResumePlan{.alreadyComplete = true};
        return fail(where + ": the server refused the range from " + std::to_string(start) +
                    " (Content-Range \"" + contentRange + "\"); nothing written");
    }
    default:
        return fail(where + ": unexpected HTTP status " + std::to_string(response.status()) +
                    "; nothing written");
    }
}

std::unexpected<DownloadError> failed(DownloadFault fault, Error error) {
    return std::unexpected(DownloadError{fault, std::move(error)});
}

// Tags an error of the layers below with what it means for the download.
template <typename T> ErrorOr<T, DownloadError> asFault(DownloadFault fault, ErrorOr<T> result) {
    if (!result)
        return failed(fault, std::move(result).error());
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(result).value();
}

// Writes the body from the answer's first byte on, skipping what the plan says is on disk
// already, until the body ends, fails or the switch turns off.
ErrorOr<DownloadEnd, DownloadError> copyBody(http::Response& response, OpenFile& file,
                                             const ResumePlan& plan, const std::string& packName,
                                             const ProgressReporter& reporter) {
    BufferedWriter writer(file, kWriteBufferSize);
    std::array<char, kBlockSize> block;
    std::int64_t skip = plan.skip;
    std::int64_t count = 0;
    for (;;) {
        if (downloadSwitch() == DownloadSwitch::off) {
            TRY(asFault(DownloadFault::write, writer.flush()));
            return DownloadEnd::stopped;
        }

        auto read = response.read(block);
        if (!read) {
            // Not a finished download: keep what arrived for the next resume and let the
            // install wait, rather than hand a short package to the extraction.
            TRY(asFault(DownloadFault::write, writer.flush()));
            return failed(DownloadFault::interrupted,
                          Error{"package " + packName + ": download interrupted after " +
                                std::to_string(count) + " bytes: " + read.error().message});
        }

        std::span<const char> data(block.data(), read->bytes);
        std::size_t skipped = static_cast<std::size_t>(std::min<std::int64_t>(skip, data.size()));
        skip -= static_cast<std::int64_t>(skipped);
        data = data.subspan(skipped);
        if (!data.empty()) {
            TRY(asFault(DownloadFault::write, writer.write(data)));
            count += static_cast<std::int64_t>(data.size());
        }

        if (read->end) {
            TRY(asFault(DownloadFault::write, writer.flush()));
            if (skip > 0)
                return failed(DownloadFault::refused,
                              Error{"package " + packName + ": the server's body ended " +
                                    std::to_string(skip) +
                                    " bytes before the end of what is already on disk"});
            reporter(count, packName);
            return DownloadEnd::finished;
        }
        if (!data.empty())
            runTask([reporter, count] { reporter(count, std::string(kDownloadingTag)); });
    }
}

} // namespace

ErrorOr<DownloadEnd, DownloadError> downloadFile(std::string_view packageUrl,
                                                 std::string_view installFolder,
                                                 const ProgressReporter& reporter,
                                                 const DownloadOptions& options) {
    std::string packName = getUrlPackName(packageUrl);
    if (packName.empty())
        return failed(DownloadFault::request, Error{"package " + std::string(packageUrl) +
                                                    ": no usable package file name"});
    if (!isOnDrive(installFolder))
        return failed(DownloadFault::packageFile,
                      Error{"install folder \"" + std::string(installFolder) +
                            "\" is on no drive of the Wine prefix; nothing is written there"});
    std::string packagePath = std::string(installFolder) + "/" + packName;

    OpenFile file = TRY(asFault(DownloadFault::packageFile, OpenFile::openReadWrite(packagePath)));
    // The offset is measured only once the lock is held: a worker that was still writing
    // the file before has finished by then.
    TRY(asFault(DownloadFault::write, file.lockExclusive()));
    const std::int64_t start = TRY(asFault(DownloadFault::packageFile, file.size()));
    TRY(asFault(DownloadFault::write, file.seek(start)));

    http::Response response = TRY(asFault(
        DownloadFault::request,
        http::get(packageUrl, {.rangeStart = start, .stallTimeout = options.stallTimeout})));
    ResumePlan plan = TRY(asFault(DownloadFault::refused, planResume(response, start, packageUrl)));
    if (plan.alreadyComplete) {
        reporter(0, packName);
        return DownloadEnd::alreadyComplete;
    }
    return copyBody(response, file, plan, packName, reporter);
}

} // namespace korvane
