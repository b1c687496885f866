#include "transfer/progress_pacer.hpp"

#include "platform/task_executor.hpp"

#include <string>

namespace korvane {

void ProgressPacer::report(std::int64_t count) {
    std::lock_guard lock(mutex_);
    shared_->count = count;
    unsent_ = true;
    const Clock::time_point now = Clock::now();
    if (now - lastSent_ >= kInterval)
        send(now);
}

void ProgressPacer::flushDue() {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (unsent_ && now - lastSent_ >= kInterval)
        send(now);
}

void ProgressPacer::send(Clock::time_point now) {
    unsent_ = false;
    lastSent_ = now;
    if (shared_->waiting.exchange(true))
        return; // the waiting task shows this count when it runs
    runTask([shared = shared_, reporter = reporter_] {
        shared->waiting = false;
        reporter(shared->count.load(), std::string(kDownloadingTag));
    });
}

} // namespace korvane
