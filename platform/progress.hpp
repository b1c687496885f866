#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What the download and the extraction tell the install flow while they run: a byte count
// and a tag. The tags are texts, not an enum, because a finished download is tagged with
// its package file name, which the install flow hands on to the extraction; tags are
// always compared exactly.
namespace korvane {

using ProgressReporter = std::function<void(std::int64_t count, const std::string& tag)>;

// A block of the download has been written; the count is what this download wrote so far.
// Any other tag from a download ends it and is the package file name.
inline constexpr std::string_view kDownloadingTag = "null";
// The extraction runs; the count is what lies in the install folder, less the package.
inline constexpr std::string_view kExtractingTag = "now";
// The extraction has ended; the count is 0.
inline constexpr std::string_view kExtractedTag = "ok";

// What a tag means to the one that reads it, so that a reporter decides on a value rather
// than on text. A download's reports are its blocks and its end (any other tag than
// "null": the package file name); an extraction's are its progress and its end ("ok").
enum class DownloadReport { block, end };
enum class ExtractionReport { progress, end };

inline DownloadReport downloadReportOf(std::string_view tag) {
    return tag == kDownloadingTag ? DownloadReport::block : DownloadReport::end;
}

inline ExtractionReport extractionReportOf(std::string_view tag) {
    return tag == kExtractedTag ? ExtractionReport::end : ExtractionReport::progress;
}

} // namespace korvane
