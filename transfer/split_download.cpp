#include "transfer/split_download.hpp"

#include "platform/log.hpp"
#include "transfer/resume_plan.hpp"
#include "transfer/split_parts.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlockSize = 128 * 1024;
// A part in flight is split only when each half takes a connection at least this many
// round trips.
constexpr double kRoundTripsPerHalf = 10;
// How often the throughput is looked at while the connections grow, and once they have.
constexpr auto kGrowingWindow = std::chrono::milliseconds(200);
constexpr auto kWindow = std::chrono::milliseconds(400);
constexpr auto kRecordEvery = std::chrono::seconds(1);
// What is left must take longer than this, at the throughput so far, for one more
// connection to be worth its start.
constexpr std::chrono::duration<double> kWorthAnotherConnection{1.5};
// Connections are worth having when the throughput rose by this much after they came,
// within this many looks: a new connection brings its first byte two round trips after it
// starts, and one look's throughput on a lossy link swings by more than the gain.
constexpr double kWorthwhileGain = 1.1;
constexpr int kLooksForAGain = 3;
// Fresh connections for parts whose connections all failed, before the download counts
// as interrupted (the next install resumes it).
constexpr int kRetries = 3;

std::unexpected<DownloadError> failed(DownloadFault fault, Error error) {
    return std::unexpected(DownloadError{fault, std::move(error)});
}

// Lets libcurl see the end of an answer whose last byte has come, so that it keeps the
// connection for the next request; false when the answer goes on or fails instead.
bool readEnd(http::Response& response) {
    char extra = 0;
    const auto last = response.read({&extra, 1});
    return last && last->end && last->bytes == 0;
}

class Split {
  public:
    Split(SplitJob& job) : job_(job), parts_(job.done, job.total), done_(job.done) {
        covered_ = done_.covered();
    }

    ErrorOr<SplitEnd, DownloadError> run(http::Response first, std::int64_t firstBegin);

  private:
    void connection(int id, std::optional<http::Response> response);
    void startConnection(std::optional<http::Response> response);
    void reportProgress();
    void noteRoundTrip(std::chrono::microseconds taken);
    void writeRecord();
    bool ending() const { return ending_.load() || job_.options.stop.raised(); }
    ErrorOr<http::Response> request(const Part& part);

    SplitJob& job_;
    std::mutex mutex_;
    std::condition_variable changed_;
    PartTable parts_;
    RangeSet done_;
    std::atomic<std::int64_t> covered_{0};
    std::atomic<bool> ending_{false};
    std::optional<DownloadError> failure_; // the first that ends every connection
    std::string otherPackage;              // why the package is another one, when it is
    std::vector<std::thread> threads_;
    int running_ = 0;
    int retries_ = 0;
    std::chrono::microseconds roundTrip_{0}; // the shortest any answer took
};

ErrorOr<http::Response> Split::request(const Part& part) {
    return http::get(job_.url, {.rangeStart = part.pos,
                                .rangeEnd = part.limit - 1,
                                .ifRange = job_.validators.ifRange(),
                                .stallTimeout = job_.options.stallTimeout,
                                .cancelled = [this] { return ending(); },
                                .waiting = [this] { job_.pacer.flushDue(); }});
}

// One connection: fetches its part, then takes more work until there is none.
void Split::connection(int id, std::optional<http::Response> response) {
    std::optional<std::size_t> index;
    {
        std::lock_guard lock(mutex_);
        // The first connection's part was given to it before it started.
        index = response ? std::optional<std::size_t>(0) : parts_.take(id);
    }
    std::vector<char> block(kBlockSize);
    std::int64_t answered = 0;           // bytes of the current answer
    std::int64_t answerEnd = job_.total; // one past the last byte it brings
    std::span<const char> carried;       // see below
    const auto giveBack = [&] {
        std::lock_guard lock(mutex_);
        parts_[*index].owner = -1;
    };
    // A request or answer that failed: the part goes back for another connection.
    const auto failedPart = [&](const std::string& what, const Error& error) {
        if (!error.hasCode(ECANCELED))
            logLine("package " + job_.packName + ": " + what + ": " + error.message);
        giveBack();
    };
    while (index && !ending()) {
        Part part;
        {
            std::lock_guard lock(mutex_);
            part = parts_[*index];
        }
        if (!response) {
            auto asked = request(part);
            if (!asked) {
                failedPart("a part's request failed, another connection fetches it", asked.error());
                break;
            }
            auto plan = planPart(*asked, part.pos, job_.validators, job_.total, job_.url);
            if (!plan) {
                logLine(plan.error().message + "; another connection fetches the part");
                giveBack();
                break;
            }
            if (plan->step == PartPlan::Step::changed) {
                std::lock_guard lock(mutex_);
                if (otherPackage.empty())
                    otherPackage = plan->why;
                ending_ = true;
                break;
            }
            {
                std::lock_guard lock(mutex_);
                noteRoundTrip(asked->roundTrip());
            }
            response = std::move(*asked);
            answered = 0;
            answerEnd = part.limit;
        }
        // A read that reached past its piece into the next, which this connection took on,
        // left the rest of its bytes for that piece.
        std::span<const char> data = carried;
        bool ended = false;
        carried = {};
        if (data.empty()) {
            auto read = response->read(block);
            if (!read) {
                failedPart("a part broke off, another connection fetches the rest", read.error());
                break;
            }
            data = std::span<const char>(block).first(read->bytes);
            ended = read->end;
        }
        std::int64_t limit = 0;
        {
            std::lock_guard lock(mutex_);
            limit = parts_[*index].limit;
        }
        const auto bytes = static_cast<std::int64_t>(
            std::min<std::size_t>(data.size(), static_cast<std::size_t>(limit - part.pos)));
        if (bytes > 0) {
            if (auto written = job_.file.writeAt(part.pos, data.first(std::size_t(bytes)));
                !written) {
                std::lock_guard lock(mutex_);
                if (!failure_)
                    failure_ = packageWriteFailure(job_.file.path(), std::move(written).error());
                ending_ = true;
                break;
            }
        }
        answered += bytes;
        if (ended && answered == 0 && bytes < limit - part.pos) {
            logLine("package " + job_.packName +
                    ": a part's answer was empty; another "
                    "connection fetches the part");
            giveBack();
            break;
        }
        bool partDone = false;
        bool goesOn = false; // the answer runs on into the next piece, which is now ours
        std::int64_t partLimit = 0;
        {
            std::lock_guard lock(mutex_);
            Part& current = parts_[*index];
            current.pos += bytes;
            done_.add({part.pos, part.pos + bytes});
            covered_ = done_.covered();
            partDone = current.finished();
            partLimit = current.limit;
            if (partDone && !ended && answerEnd > partLimit)
                if (const auto next = parts_.claimNext(partLimit, id)) {
                    index = next;
                    goesOn = true;
                    carried = data.subspan(std::size_t(bytes));
                }
        }
        if (partDone && !goesOn) {
            // An answer that ended with its piece leaves its connection to the next request;
            // what is left of one that runs on belongs to another part, and goes with it.
            if (answerEnd == partLimit && !ended && !readEnd(*response) && !ending())
                logLine("package " + job_.packName +
                        ": a part's answer did not end where it was asked to; its "
                        "connection is closed");
            response.reset();
            std::lock_guard lock(mutex_);
            index = parts_.take(id);
        } else if (!partDone && ended) {
            // The answer ended before the part did: the rest is asked for anew.
            response.reset();
        }
        if (bytes > 0)
            reportProgress();
    }
    std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
}

void Split::startConnection(std::optional<http::Response> response) {
    const int id = static_cast<int>(threads_.size());
    ++running_;
    threads_.emplace_back(&Split::connection, this, id, std::move(response));
}

void Split::noteRoundTrip(std::chrono::microseconds taken) {
    if (taken.count() > 0 && (roundTrip_.count() == 0 || taken < roundTrip_))
        roundTrip_ = taken;
}

void Split::reportProgress() {
    job_.pacer.report(covered_.load() - job_.doneAtStart);
}

void Split::writeRecord() {
    RangeSet done;
    {
        std::lock_guard lock(mutex_);
        done = done_;
    }
    if (auto written = writeParts(job_.file.path(), done); !written)
        logLine("the record of the package's finished parts could not be written (a stop "
                "now loses the parts since the last one): " +
                written.error().message);
}

ErrorOr<SplitEnd, DownloadError> Split::run(http::Response first, std::int64_t firstBegin) {
    if (parts_.empty() || parts_[0].pos != firstBegin)
        return failed(DownloadFault::refused,
                      Error{"package " + job_.packName + ": the first part does not begin at " +
                            std::to_string(firstBegin)});
    {
        std::lock_guard lock(mutex_);
        noteRoundTrip(first.roundTrip());
        parts_.takeFront(0, 0);
        startConnection(std::move(first));
    }
    // The connections double at each look while the last ones have shown their worth: the
    // throughput of the window after they came against the window before. One at a time,
    // eight connections would take seven looks to come, most of a download of a few
    // seconds; a piece a new connection takes costs no one anything.
    bool growing = true;
    double rateBefore = -1; // bytes a second, when connections last came
    int looksWithoutGain = 0;
    std::int64_t windowBytes = covered_.load();
    auto windowStart = Clock::now();
    auto recorded = windowStart;
    for (;;) {
        std::unique_lock lock(mutex_);
        // The looks come often while the connections grow: the first connection's
        // throughput is not yet the measure of anything, and connections that come soon
        // shorten the slow start's share of the download. Once grown, a longer window
        // evens out the measure of what is left.
        changed_.wait_for(lock, growing ? kGrowingWindow : kWindow,
                          [this] { return running_ == 0; });
        const bool stopped = job_.options.stop.raised();
        if (stopped)
            ending_ = true;
        if (running_ == 0) {
            if (!parts_.canGive() || ending_ || retries_ >= kRetries)
                break;
            ++retries_;
            startConnection(std::nullopt);
            continue;
        }
        const std::int64_t now = covered_.load();
        const auto at = Clock::now();
        const double seconds = std::chrono::duration<double>(at - windowStart).count();
        const double rate = seconds > 0 ? double(now - windowBytes) / seconds : 0;
        windowBytes = now;
        windowStart = at;
        parts_.setMinHalf(
            static_cast<std::int64_t>(rate / running_ * kRoundTripsPerHalf *
                                      std::chrono::duration<double>(roundTrip_).count()));
        // A new connection spends round trips and a slow start before it adds anything:
        // near the end it only costs.
        const double secondsLeft = rate > 0 ? double(job_.total - now) / rate : 1e9;
        if (growing && !ending_ && running_ < kMaxConnections && parts_.canGive() &&
            secondsLeft > kWorthAnotherConnection.count()) {
            if (rateBefore < 0 || rate >= rateBefore * kWorthwhileGain) {
                rateBefore = rate;
                looksWithoutGain = 0;
                for (int more = std::min(running_, kMaxConnections - running_); more > 0; --more)
                    startConnection(std::nullopt);
            } else if (++looksWithoutGain == kLooksForAGain) {
                growing = false;
            }
        }
        lock.unlock();
        if (Clock::now() - recorded >= kRecordEvery) {
            writeRecord();
            recorded = Clock::now();
        }
    }
    for (std::thread& thread : threads_)
        thread.join();
    writeRecord();

    if (failure_)
        return std::unexpected(std::move(*failure_));
    if (!otherPackage.empty())
        return SplitEnd{SplitEnd::Kind::changed, otherPackage};
    if (job_.options.stop.raised())
        return SplitEnd{SplitEnd::Kind::stopped, {}};
    if (!done_.coversAll(job_.total))
        return failed(DownloadFault::interrupted,
                      Error{"package " + job_.packName + ": download interrupted with " +
                            std::to_string(done_.covered()) + " of " + std::to_string(job_.total) +
                            " bytes done: every connection failed; the next install resumes"});
    return SplitEnd{};
}

} // namespace

DownloadError packageWriteFailure(const std::string& packagePath, Error error) {
    bool full = error.hasCode(ENOSPC);
#ifdef EDQUOT
    full = full || error.hasCode(EDQUOT); // the user's share of the disk, full all the same
#endif
    if (full)
        error.message = "the disk of " + packagePath.substr(0, packagePath.rfind('/')) +
                        " is full: " + error.message;
    error.kind = ErrorKind::disk;
    return DownloadError{DownloadFault::write, std::move(error)};
}

bool worthSplitting(std::int64_t total, const PackageValidators& validators) {
    const bool strongTag = !validators.etag.empty() && !validators.etag.starts_with("W/");
    const bool dated = !validators.lastModified.empty() && validators.length >= 0;
    return total > kSplitThreshold && (strongTag || dated);
}

ErrorOr<SplitEnd, DownloadError> splitDownload(SplitJob job, http::Response first,
                                               std::int64_t firstBegin) {
    Split split(job);
    return split.run(std::move(first), firstBegin);
}

} // namespace korvane
