/*
 * Gathers progress reports from other threads into one list under a mutex and wakes waiters at
 * each one. The reporter's lambda holds a bare pointer to the recorder, so the destructor first
 * waits for the tasks that may still call it.
 */
#include "support/progress_recorder.hpp"

#include "platform/task_executor.hpp"

#include <algorithm>

namespace korvane::test {

ProgressRecorder::~ProgressRecorder() {
    waitForTasks();
}

ProgressReporter ProgressRecorder::reporter() {
    return [this](std::int64_t count, const std::string& tag) {
        std::lock_guard lock(mutex_);
        reports_.push_back({count, tag, std::this_thread::get_id()});
        changed_.notify_all();
    };
}

bool ProgressRecorder::waitFor(const std::string& tag, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a report that came earlier counts.
    return changed_.wait_for(lock, limit, [&] {
        return std::any_of(reports_.begin(), reports_.end(),
                           [&](const ProgressReport& report) { return report.tag == tag; });
    });
}

std::vector<ProgressReport> ProgressRecorder::reports() {
    std::lock_guard lock(mutex_);
    return reports_;
}

} // namespace korvane::test
