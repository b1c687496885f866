#pragma once

#include "platform/files.hpp"
#include "transfer/download.hpp"
#include "transfer/http_client.hpp"
#include "transfer/package_validators.hpp"
#include "transfer/part_record.hpp"
#include "transfer/progress_pacer.hpp"

#include <cstdint>
#include <string>

// A package download over several connections at once. On a long link with some loss one
// TCP connection stays slow however fast the line is; parts fetched side by side fill it.
namespace korvane {

// Larger packages than this are worth more than one connection.
inline constexpr std::int64_t kSplitThreshold = std::int64_t{32} << 20;
inline constexpr int kMaxConnections = 8;

// Whether the download of a package of total bytes, from an answer carrying validators,
// may fetch parts ahead: only a package large enough, whose identity every part can be
// checked against (a strong entity tag, or a date with the length).
bool worthSplitting(std::int64_t total, const PackageValidators& validators);

// A write to the package file that failed, for the download's caller: a full disk says so
// in words, with the install folder; every such failure is a disk fault.
DownloadError packageWriteFailure(const std::string& packagePath, Error error);

struct SplitEnd {
    enum class Kind {
        finished, // the file holds the whole package (the record still lies beside it)
        stopped,  // the player stopped it; the record says what is done
        changed,  // a part showed another package: the file must start over
    };
    Kind kind = Kind::finished;
    std::string why; // for changed, in words
};

struct SplitJob {
    OpenFile& file;
    std::string url;
    std::string packName;
    PackageValidators validators; // the package's, as the first answer gave them
    std::int64_t total = 0;
    RangeSet done;            // what the file held of the package when the split began
    std::int64_t doneAtStart; // what the download counts its progress from
    ProgressPacer& pacer;     // the download's block reports
    const DownloadOptions& options;
};

// Brings the file up to the whole package, each part written in place and the record
// beside the package file ("<package>.parts") kept up to date about once a second, so that
// a download killed at any moment loses at most what was in flight. first is the answer
// (206) to the request from firstBegin, the start of the first part not yet done. More
// connections are added, up to kMaxConnections, while they raise the throughput. Every
// part's request carries If-Range and its answer must show the same package. A stalled or
// failed part is fetched again by another connection; the download is interrupted only
// when no connection is left. Block reports (what is done beyond doneAtStart) go through
// the download's pacer.
ErrorOr<SplitEnd, DownloadError> splitDownload(SplitJob job, http::Response first,
                                               std::int64_t firstBegin);

} // namespace korvane
