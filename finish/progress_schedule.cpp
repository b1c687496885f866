#include "finish/progress_schedule.hpp"

#include "platform/task_executor.hpp"

#include <ctime>

namespace korvane {

using std::chrono::system_clock;

system_clock::time_point nextFiring(system_clock::time_point reference) {
    // Strictly after: the next whole second, a full second on when reference is one.
    auto firing = std::chrono::floor<std::chrono::seconds>(reference) + std::chrono::seconds(1);
    // At most three steps; each is asked of the local clock anew, so that an offset with
    // odd seconds (or a change of offset in between) is honoured.
    for (;;) {
        const std::time_t seconds = system_clock::to_time_t(firing);
        std::tm local{};
        if (localtime_r(&seconds, &local) == nullptr || local.tm_sec % 3 == 0)
            return firing;
        firing += std::chrono::seconds(1);
    }
}

ProgressSchedule::~ProgressSchedule() {
    stop();
}

void ProgressSchedule::start(std::function<void()> job) {
    thread_ = std::thread([this, job = std::move(job)] { loop(job); });
}

void ProgressSchedule::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ProgressSchedule::loop(std::function<void()> job) {
    auto reference = system_clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto firing = nextFiring(reference);
        // Waits on the wall clock itself, so a clock set forward or back moves the firing
        // with it, as the job's local-time schedule demands.
        if (wake_.wait_until(lock, firing, [this] { return stopping_; }))
            return;
        // Started while still holding the lock: stop() can't slip in between its check and
        // this run.
        runTask(job);
        reference = firing;
    }
}

} // namespace korvane
