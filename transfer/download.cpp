#include "transfer/download.hpp"

#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/task_executor.hpp"
#include "transfer/buffered_writer.hpp"
#include "transfer/pack_name.hpp"
#include "transfer/part_record.hpp"
#include "transfer/progress_pacer.hpp"
#include "transfer/resume_plan.hpp"
#include "transfer/split_download.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <type_traits>

namespace korvane {
namespace {

// As large as libcurl's receive buffer, so that one read takes what one pass of libcurl
// brought and the file gets one write for it.
constexpr std::size_t kBlockSize = 128 * 1024;
// Smaller than a block, so a full 32768-byte read bypasses the buffer and only short reads are
// gathered.
constexpr std::size_t kWriteBufferSize = 4096;

std::unexpected<DownloadError> failed(DownloadFault fault, Error error) {
    return std::unexpected(DownloadError{fault, std::move(error)});
}

// Tags an error of the layers below with what it means for the download.
template <typename T> ErrorOr<T, DownloadError> asFault(DownloadFault fault, ErrorOr<T> result) {
    if (!result)
        return failed(fault, std::move(result).error());
    // A void result has no value to move out, so success needs its own branch at compile time.
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(result).value();
}

// One download of one package file: the file, where it began, and what has been said.
class Worker {
  public:
    Worker(OpenFile file, std::string packName, std::string url, const ProgressReporter& reporter,
           const DownloadOptions& options, std::int64_t fileSize)
        : file_(std::move(file)), packName_(std::move(packName)), url_(std::move(url)),
          reporter_(reporter), options_(options), kept_(readValidators(file_.path())),
          recorded_(readParts(file_.path())) {
        placeStart(fileSize);
    }

    // Runs the download; whatever it ends with, the record of a split download says what
    // the file holds afterwards.
    ErrorOr<DownloadEnd, DownloadError> run() {
        auto ended = attempts();
        // A split download keeps its record itself; one over a single connection in a
        // split one's file has it learn what it wrote.
        if (recorded_ && !splitRan_)
            keepRecord();
        return ended;
    }

  private:
    void placeStart(std::int64_t fileSize);
    ErrorOr<DownloadEnd, DownloadError> attempts();
    ErrorOr<DownloadEnd, DownloadError> split(http::Response response, const ResumePlan& plan);
    std::int64_t progress() const;
    void keepRecord();
    ErrorOr<http::Response, DownloadError> request();
    ErrorOr<void, DownloadError> startOver(const std::string& why);
    ErrorOr<DownloadEnd, DownloadError> copyBody(http::Response& response, std::int64_t onDisk,
                                                 std::int64_t total);
    ErrorOr<std::span<const char>, DownloadError> matchOnDisk(std::span<const char> data,
                                                              std::int64_t& unchecked);
    ErrorOr<DownloadEnd, DownloadError> finish(std::int64_t total);
    ErrorOr<void, DownloadError> write(BufferedWriter& writer, std::span<const char> data);
    void report();

    OpenFile file_;
    std::string packName_;
    std::string url_;
    const ProgressReporter& reporter_;
    const DownloadOptions& options_;
    PackageValidators kept_;
    // What a split download that did not finish left: the ranges of the file that hold
    // the package. Without it the file's bytes up to its size do.
    std::optional<RangeSet> recorded_;
    std::int64_t start_ = 0;       // where this download began writing
    std::int64_t end_ = 0;         // where the next byte goes
    std::int64_t doneAtStart_ = 0; // what the file held of the package at the start
    bool sentIfRange_ = false;
    bool splitRan_ = false;
    bool restarted_ = false;
    ProgressPacer pacer_{reporter_};
};

void Worker::report() {
    pacer_.report(progress());
}

// Without a record, the download continues at the file's end. With one, it begins at the
// first byte not done; the parts beyond it that are done are fetched again only if the
// download cannot split.
void Worker::placeStart(std::int64_t fileSize) {
    start_ = fileSize;
    doneAtStart_ = fileSize;
    if (!recorded_)
        return;
    const std::int64_t length = kept_.length >= 0 ? kept_.length : fileSize;
    std::vector<ByteRange> gaps = recorded_->gaps(length);
    start_ = gaps.empty() ? length : gaps.front().begin;
    doneAtStart_ = packageBytesOnDisk(file_.path(), fileSize);
}

// What this download has added to what the file holds of the package (negative while a
// file that had to start over is refilled).
std::int64_t Worker::progress() const {
    if (!recorded_)
        return end_ - doneAtStart_;
    RangeSet done = *recorded_;
    done.add({start_, end_});
    return done.covered() - doneAtStart_;
}

// A download over one connection that began in a split one's file wrote from start_ on;
// the record learns of it, so the next resume begins behind it.
void Worker::keepRecord() {
    RangeSet done = *recorded_;
    done.add({start_, end_});
    if (auto written = writeParts(file_.path(), done); !written)
        logLine("the record of the package's finished parts could not be written: " +
                written.error().message);
}

ErrorOr<http::Response, DownloadError> Worker::request() {
    const std::string ifRange = end_ > 0 ? kept_.ifRange() : std::string();
    sentIfRange_ = !ifRange.empty();
    auto response = http::get(url_, {.rangeStart = end_,
                                     .ifRange = ifRange,
                                     .closeConnection = true,
                                     .stallTimeout = options_.stallTimeout,
                                     .cancelled = [this] { return options_.stop.raised(); },
                                     .waiting = [this] { pacer_.flushDue(); }});
    return asFault(DownloadFault::request, std::move(response));
}

// The bytes on disk belong to no package that can be continued: the file is emptied, and
// what was kept of the old package with it.
ErrorOr<void, DownloadError> Worker::startOver(const std::string& why) {
    logLine("package " + packName_ + ": starting the download over: " + why);
    TRY(asFault(DownloadFault::write, file_.truncate(0)));
    TRY(asFault(DownloadFault::write, removeParts(file_.path())));
    recorded_.reset();
    start_ = 0;
    end_ = 0;
    kept_ = {};
    return {};
}

// The package goes on over several connections, written in place; the record says, from
// here on, which parts of the file hold it.
ErrorOr<DownloadEnd, DownloadError> Worker::split(http::Response response, const ResumePlan& plan) {
    RangeSet done = recorded_.value_or(RangeSet{});
    if (!recorded_)
        done.add({0, end_});
    TRY(asFault(DownloadFault::write, writeParts(file_.path(), done)));
    recorded_ = done;
    splitRan_ = true;
    SplitEnd ended = TRY(splitDownload({.file = file_,
                                        .url = url_,
                                        .packName = packName_,
                                        .validators = plan.validators,
                                        .total = plan.total,
                                        .done = done,
                                        .doneAtStart = doneAtStart_,
                                        .pacer = pacer_,
                                        .options = options_},
                                       std::move(response), end_));
    switch (ended.kind) {
    case SplitEnd::Kind::stopped:
        return DownloadEnd::stopped;
    case SplitEnd::Kind::changed:
        TRY(startOver(ended.why));
        if (restarted_)
            return failed(DownloadFault::refused,
                          Error{"package " + url_ +
                                ": the package changed twice during one "
                                "download; the next install starts it over"});
        restarted_ = true;
        splitRan_ = false;
        return attempts();
    case SplitEnd::Kind::finished:
        break;
    }
    if (!file_.isStillAtPath())
        return failed(DownloadFault::interrupted,
                      Error{"package file " + file_.path() +
                            " was removed or replaced during the download; it starts again "
                            "with the next install"});
    TRY(asFault(DownloadFault::write, removeParts(file_.path())));
    recorded_.reset();
    reporter_(plan.total - doneAtStart_, packName_);
    return DownloadEnd::finished;
}

ErrorOr<DownloadEnd, DownloadError> Worker::attempts() {
    end_ = start_;
    TRY(asFault(DownloadFault::write, file_.seek(start_)));
    // At most two answers: one that shows the file cannot be continued, then one from 0.
    for (int attempt = 0;; ++attempt) {
        auto response = request();
        if (!response && response.error().error.hasCode(ECANCELED))
            return DownloadEnd::stopped;
        if (!response)
            return std::unexpected(std::move(response).error());
        ResumePlan plan = TRY(asFault(DownloadFault::refused,
                                      planResume(*response, end_, kept_, sentIfRange_, url_)));
        if (plan.step == ResumePlan::Step::askAgain && attempt == 0) {
            TRY(startOver(plan.why));
            continue;
        }
        if (plan.step == ResumePlan::Step::askAgain)
            return failed(DownloadFault::refused,
                          Error{"package " + url_ + ": " + plan.why + "; nothing written"});
        if (plan.step == ResumePlan::Step::startOver)
            TRY(startOver(plan.why));
        if (plan.validators != kept_) {
            TRY(asFault(DownloadFault::write, writeValidators(file_.path(), plan.validators)));
            kept_ = plan.validators;
        }
        if (plan.step == ResumePlan::Step::complete) {
            TRY(asFault(DownloadFault::write, removeParts(file_.path())));
            recorded_.reset();
            reporter_(0, packName_);
            return DownloadEnd::alreadyComplete;
        }
        if (plan.step == ResumePlan::Step::append && plan.ranged &&
            worthSplitting(plan.total, plan.validators))
            return split(std::move(*response), plan);
        const std::int64_t onDisk = plan.step == ResumePlan::Step::matchOnDisk ? end_ : 0;
        if (onDisk > 0)
            logLine("package " + packName_ + ": the server ignored the range; checking the " +
                    std::to_string(onDisk) + " bytes already on disk against its answer");
        const std::int64_t total = plan.total >= 0 ? plan.total : options_.expectedLength;
        return copyBody(*response, onDisk, total);
    }
}

ErrorOr<void, DownloadError> Worker::write(BufferedWriter& writer, std::span<const char> data) {
    ErrorOr<void> written = writer.write(data);
    if (!written)
        return std::unexpected(packageWriteFailure(file_.path(), std::move(written).error()));
    return {};
}

// The part of data, the next bytes of a whole package, that the file does not hold yet:
// unchecked counts down the bytes on disk still to compare. The first byte that differs
// cuts the file there, so everything from it on is written anew.
ErrorOr<std::span<const char>, DownloadError> Worker::matchOnDisk(std::span<const char> data,
                                                                  std::int64_t& unchecked) {
    const std::int64_t at = end_ - unchecked;
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(unchecked, data.size()));
    std::array<char, kBlockSize> onDisk;
    const std::size_t got =
        TRY(asFault(DownloadFault::write, file_.readAt(at, std::span(onDisk).first(length))));
    const auto [differs, ignored] = std::mismatch(
        data.begin(), data.begin() + static_cast<std::ptrdiff_t>(got), onDisk.begin());
    const auto same = static_cast<std::size_t>(differs - data.begin());
    if (same < length) {
        const std::int64_t from = at + static_cast<std::int64_t>(same);
        logLine("package " + packName_ + ": the bytes on disk differ from the server's from byte " +
                std::to_string(from) + "; rewriting the package from there");
        TRY(asFault(DownloadFault::write, file_.truncate(from)));
        // What a split download recorded beyond this point is gone with the cut: from here
        // the file holds the package from byte 0 to its end, as over one connection.
        TRY(asFault(DownloadFault::write, removeParts(file_.path())));
        recorded_.reset();
        end_ = from;
        unchecked = 0;
        return data.subspan(same);
    }
    unchecked -= static_cast<std::int64_t>(length);
    if (unchecked == 0) // the next write continues the file where it ends
        TRY(asFault(DownloadFault::write, file_.seek(end_)));
    return data.subspan(length);
}

// Writes the body from the answer's first byte on, less the first onDisk bytes, which the
// file holds already and are checked against it, until the body ends, fails or the
// download is stopped.
ErrorOr<DownloadEnd, DownloadError> Worker::copyBody(http::Response& response, std::int64_t onDisk,
                                                     std::int64_t total) {
    BufferedWriter writer(file_, kWriteBufferSize);
    std::array<char, kBlockSize> block;
    std::int64_t unchecked = onDisk;
    for (;;) {
        if (options_.stop.raised()) {
            TRY(asFault(DownloadFault::write, writer.flush()));
            return DownloadEnd::stopped;
        }
        auto read = response.read(block);
        if (!read) {
            // Not a finished download: keep what arrived for the next resume and let the
            // install wait, rather than hand a short package to the extraction.
            TRY(asFault(DownloadFault::write, writer.flush()));
            if (read.error().hasCode(ECANCELED))
                return DownloadEnd::stopped;
            return failed(DownloadFault::interrupted,
                          Error{"package " + packName_ + ": download interrupted after " +
                                    std::to_string(end_ - start_) +
                                    " bytes: " + read.error().message,
                                read.error().code});
        }
        std::span<const char> data(block.data(), read->bytes);
        if (unchecked > 0)
            data = TRY(matchOnDisk(data, unchecked));
        if (!data.empty()) {
            TRY(write(writer, data));
            end_ += static_cast<std::int64_t>(data.size());
        }
        if (read->end) {
            TRY(asFault(DownloadFault::write, writer.flush()));
            if (unchecked > 0)
                return failed(DownloadFault::refused,
                              Error{"package " + packName_ + ": the server's body ended " +
                                    std::to_string(unchecked) +
                                    " bytes before the end of what is already on disk"});
            return finish(total);
        }
        if (!data.empty())
            report();
    }
}

// The body has ended: the download is done only when the file, still where it was, holds
// exactly the whole package.
ErrorOr<DownloadEnd, DownloadError> Worker::finish(std::int64_t total) {
    if (!file_.isStillAtPath())
        return failed(DownloadFault::interrupted,
                      Error{"package file " + file_.path() +
                            " was removed or replaced during the download; it starts again "
                            "with the next install"});
    if (total >= 0 && end_ < total)
        return failed(DownloadFault::interrupted,
                      Error{"package " + packName_ + ": the server's answer ended after " +
                            std::to_string(end_) + " of the package's " + std::to_string(total) +
                            " bytes; the next install resumes"});
    if (total >= 0 && end_ > total)
        return failed(DownloadFault::refused,
                      Error{"package " + packName_ + ": the file holds " + std::to_string(end_) +
                            " bytes, more than the package's " + std::to_string(total) +
                            "; the next install starts it over"});
    if (recorded_) {
        TRY(asFault(DownloadFault::write, removeParts(file_.path())));
        recorded_.reset();
    }
    reporter_(progress(), packName_);
    return DownloadEnd::finished;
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
    std::string packagePath = std::string(installFolder) + "/" + packName;

    OpenFile file = TRY(asFault(DownloadFault::packageFile, OpenFile::openReadWrite(packagePath)));
    // The offset is measured only once the lock is held: a worker that was still writing
    // the file before has finished by then.
    TRY(asFault(DownloadFault::write, file.lockExclusive()));
    const std::int64_t size = TRY(asFault(DownloadFault::packageFile, file.size()));
    Worker worker(std::move(file), std::move(packName), std::string(packageUrl), reporter, options,
                  size);
    return worker.run();
}

} // namespace korvane
