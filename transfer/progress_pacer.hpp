#pragma once

#include "platform/progress.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace korvane {

// A download's block reports, paced to what the page can show: at full speed a download
// reads thousands of blocks a second, and a task for each would cost more processor time
// than the download itself. A report goes out at most once per interval, as a task of its
// own, showing the newest count when it runs; at most one waits. What came after the last
// one goes out once the interval has passed, with the next block or, when none comes, at
// the next wait for the network (flushDue). Safe to use from several threads.
class ProgressPacer {
  public:
    static constexpr std::chrono::milliseconds kInterval{25};

    explicit ProgressPacer(ProgressReporter reporter) : reporter_(std::move(reporter)) {}

    void report(std::int64_t count);
    // Sends what has not gone out yet, when the interval has passed.
    void flushDue();

  private:
    using Clock = std::chrono::steady_clock;
    void send(Clock::time_point now);

    // Shared with the report tasks, which may run after the download has ended.
    struct Shared {
        std::atomic<bool> waiting{false};
        std::atomic<std::int64_t> count{0};
    };
    ProgressReporter reporter_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::mutex mutex_;
    Clock::time_point lastSent_{};
    bool unsent_ = false;
};

} // namespace korvane
