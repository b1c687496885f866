#include "transfer/split_download.hpp"

#include "platform/log.hpp"
#include "transfer/resume_plan.hpp"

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
// A part is split only when both halves are at least this large: a connection's new
// request costs a round trip and a slow start, which a smaller part would not repay. It is
// also far more than one block, so a block in flight never reaches into a half given away.
constexpr std::int64_t kMinPart = std::int64_t{2} << 20;
// How often the throughput is looked at and the record written.
constexpr auto kWindow = std::chrono::milliseconds(400);
constexpr auto kRecordEvery = std::chrono::seconds(1);
// What is left must take longer than this, at the throughput so far, for one more
// connection to be worth its start.
constexpr auto kWorthAnotherConnection = std::chrono::milliseconds(1500);
// A connection is worth keeping when the throughput rose by this much after it came.
constexpr double kWorthwhileGain = 1.1;
// Fresh connections for parts whose connections all failed, before the download counts
// as interrupted (the next install resumes it).
constexpr int kRetries = 3;

std::unexpected<DownloadError> failed(DownloadFault fault, Error error) {
    return std::unexpected(DownloadError{fault, std::move(error)});
}

// One stretch of the package still to fetch: pos is where its next byte goes, limit one
// past its last. owner is the connection that fetches it, -1 while none does.
struct Part {
    std::int64_t pos = 0;
    std::int64_t limit = 0;
    int owner = -1;
    bool finished() const { return pos >= limit; }
};

class Split {
  public:
    Split(SplitJob& job) : job_(job), done_(job.done) {
        for (const ByteRange& gap : done_.gaps(job_.total))
            parts_.push_back({gap.begin, gap.end, -1});
        covered_ = done_.covered();
    }

    ErrorOr<SplitEnd, DownloadError> run(http::Response first, std::int64_t firstBegin);

  private:
    void connection(int id, std::optional<http::Response> response);
    std::optional<std::size_t> takeWork(int id);
    bool canGiveWork();
    void startConnection(std::optional<http::Response> response);
    void reportProgress();
    void writeRecord();
    bool ending() const { return ending_.load() || job_.options.stop.raised(); }
    ErrorOr<http::Response> request(const Part& part);

    SplitJob& job_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Part> parts_; // never shrinks, so an index stays valid
    RangeSet done_;
    std::atomic<std::int64_t> covered_{0};
    std::atomic<bool> ending_{false};
    std::optional<DownloadError> failure_; // the first that ends every connection
    std::string otherPackage;              // why the package is another one, when it is
    std::vector<std::thread> threads_;
    int running_ = 0;
    int retries_ = 0;
};

// The first part not fetched by anyone, else half of the part with most left: the
// connection that had it stops where the half it keeps ends.
std::optional<std::size_t> Split::takeWork(int id) {
    for (std::size_t i = 0; i < parts_.size(); ++i)
        if (!parts_[i].finished() && parts_[i].owner < 0) {
            parts_[i].owner = id;
            return i;
        }
    std::optional<std::size_t> largest;
    for (std::size_t i = 0; i < parts_.size(); ++i)
        if (!parts_[i].finished() &&
            (!largest ||
             parts_[i].limit - parts_[i].pos > parts_[*largest].limit - parts_[*largest].pos))
            largest = i;
    if (!largest || parts_[*largest].limit - parts_[*largest].pos < 2 * kMinPart)
        return std::nullopt;
    const Part halved = parts_[*largest];
    const std::int64_t middle = halved.pos + (halved.limit - halved.pos) / 2;
    parts_[*largest].limit = middle;
    parts_.push_back({middle, halved.limit, id});
    return parts_.size() - 1;
}

bool Split::canGiveWork() {
    for (const Part& part : parts_)
        if (!part.finished() && (part.owner < 0 || part.limit - part.pos >= 2 * kMinPart))
            return true;
    return false;
}

ErrorOr<http::Response> Split::request(const Part& part) {
    return http::get(job_.url, {.rangeStart = part.pos,
                                .rangeEnd = part.limit - 1,
                                .ifRange = job_.validators.ifRange(),
                                .closeConnection = true,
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
        index = response ? std::optional<std::size_t>(0) : takeWork(id);
    }
    std::vector<char> block(kBlockSize);
    std::int64_t answered = 0; // bytes of the current answer
    const auto giveBack = [&] {
        std::lock_guard lock(mutex_);
        parts_[*index].owner = -1;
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
                if (!asked.error().hasCode(ECANCELED))
                    logLine("package " + job_.packName +
                            ": a part's request failed, another "
                            "connection fetches it: " +
                            asked.error().message);
                giveBack();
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
            response = std::move(*asked);
            answered = 0;
        }
        auto read = response->read(block);
        if (!read) {
            if (!read.error().hasCode(ECANCELED))
                logLine("package " + job_.packName +
                        ": a part broke off, another connection "
                        "fetches the rest: " +
                        read.error().message);
            giveBack();
            break;
        }
        std::int64_t limit = 0;
        {
            std::lock_guard lock(mutex_);
            limit = parts_[*index].limit;
        }
        const auto bytes = static_cast<std::int64_t>(
            std::min<std::size_t>(read->bytes, static_cast<std::size_t>(limit - part.pos)));
        if (bytes > 0) {
            if (auto written = job_.file.writeAt(part.pos, {block.data(), std::size_t(bytes)});
                !written) {
                std::lock_guard lock(mutex_);
                if (!failure_)
                    failure_ = packageWriteFailure(job_.file.path(), std::move(written).error());
                ending_ = true;
                break;
            }
        }
        answered += bytes;
        if (read->end && answered == 0 && bytes < limit - part.pos) {
            logLine("package " + job_.packName +
                    ": a part's answer was empty; another "
                    "connection fetches the part");
            giveBack();
            break;
        }
        bool partDone = false;
        {
            std::lock_guard lock(mutex_);
            Part& current = parts_[*index];
            current.pos += bytes;
            done_.add({part.pos, part.pos + bytes});
            covered_ = done_.covered();
            partDone = current.finished();
            if (partDone) {
                response.reset(); // what is left of its answer belongs to another part
                index = takeWork(id);
            } else if (read->end) {
                // The answer ended before the part did: the rest is asked for anew.
                response.reset();
            }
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
        parts_[0].owner = 0;
        startConnection(std::move(first));
    }
    // Connections are added one at a time, each once the one before has shown its worth:
    // the throughput of the window after it came against the window before.
    bool growing = true;
    double rateBefore = -1;
    std::int64_t windowStart = covered_.load();
    auto recorded = Clock::now();
    for (;;) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kWindow, [this] { return running_ == 0; });
        const bool stopped = job_.options.stop.raised();
        if (stopped)
            ending_ = true;
        if (running_ == 0) {
            if (!canGiveWork() || ending_ || retries_ >= kRetries)
                break;
            ++retries_;
            startConnection(std::nullopt);
            continue;
        }
        const std::int64_t now = covered_.load();
        const double rate = double(now - windowStart);
        windowStart = now;
        // A new connection spends round trips and a slow start before it adds anything, and
        // the part it takes cuts another's answer short: near the end it only costs.
        const double windowsLeft = rate > 0 ? double(job_.total - now) / rate : 1e9;
        if (growing && !ending_ && running_ < kMaxConnections && canGiveWork() &&
            windowsLeft * kWindow > kWorthAnotherConnection) {
            if (rateBefore < 0 || rate >= rateBefore * kWorthwhileGain) {
                rateBefore = rate;
                startConnection(std::nullopt);
            } else {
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
