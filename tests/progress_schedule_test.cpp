#include "support/environment.hpp"

#include "finish/progress_schedule.hpp"
#include "platform/task_executor.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// TZ for one scope. localtime_r reads TZ only when told to, hence the tzset calls.
class ScopedZone {
  public:
    explicit ScopedZone(std::string zone)
        : env_(std::make_unique<test::ScopedEnv>("TZ", std::move(zone))) {
        ::tzset();
    }
    ~ScopedZone() {
        env_.reset();
        ::tzset();
    }

  private:
    std::unique_ptr<test::ScopedEnv> env_;
};

system_clock::time_point at(year_month_day day, hours h, minutes m, nanoseconds s) {
    return sys_days{day} + h + m + s;
}

struct FiringCase {
    const char* what;
    system_clock::time_point reference;
    system_clock::time_point firing;
};

TEST(NextFiringTest, FindsTheNextLocalSecondDivisibleByThree) {
    ScopedZone zone("UTC0");
    constexpr year_month_day day{2026y / December / 15};
    constexpr year_month_day nextDay{2026y / December / 16};
    const FiringCase cases[] = {
        {"added mid-second", at(day, 10h, 20min, 2500ms), at(day, 10h, 20min, 3s)},
        {"exactly on a firing second", at(day, 10h, 20min, 3s), at(day, 10h, 20min, 6s)},
        {"the firing before as reference", at(day, 10h, 20min, 6s), at(day, 10h, 20min, 9s)},
        {"two seconds to go", at(day, 10h, 20min, 4s), at(day, 10h, 20min, 6s)},
        {"1 ns before a firing second", at(day, 10h, 20min, 3s - 1ns), at(day, 10h, 20min, 3s)},
        {"1 ns before a whole second", at(day, 10h, 20min, 5s - 1ns), at(day, 10h, 20min, 6s)},
        {"1 ns after a firing second", at(day, 10h, 20min, 3s + 1ns), at(day, 10h, 20min, 6s)},
        {":57 rolls into the next minute", at(day, 10h, 20min, 57s), at(day, 10h, 21min, 0s)},
        {":58.9", at(day, 10h, 20min, 58900ms), at(day, 10h, 21min, 0s)},
        {"into the next day", at(day, 23h, 59min, 59500ms), at(nextDay, 0h, 0min, 0s)},
    };
    for (const auto& [what, reference, firing] : cases)
        EXPECT_EQ(nextFiring(reference), firing) << what;
}

TEST(NextFiringTest, CountsTheLocalSecondsOfAZoneWithAnOddOffset) {
    // Local time 19 min 32 s ahead of UTC (as Amsterdam's mean time was): the local
    // seconds are the UTC seconds plus 32.
    ScopedZone zone("LMT-0:19:32");
    constexpr year_month_day day{2026y / December / 15};
    const FiringCase cases[] = {
        // 10:20:02.5 UTC is 10:39:34.5 local: next local :36 is 10:20:04 UTC.
        {"mid-second", at(day, 10h, 20min, 2500ms), at(day, 10h, 20min, 4s)},
        {"on a firing second", at(day, 10h, 20min, 4s), at(day, 10h, 20min, 7s)},
        // 10:20:25 UTC is local :57; the next is local :00, 10:20:28 UTC.
        {"local minute rolls over", at(day, 10h, 20min, 25s), at(day, 10h, 20min, 28s)},
    };
    for (const auto& [what, reference, firing] : cases)
        EXPECT_EQ(nextFiring(reference), firing) << what;
}

// What a job saw each time it ran.
class RunLog {
  public:
    std::function<void()> job() {
        return [this] {
            std::unique_lock lock(mutex_);
            runs_.push_back({system_clock::now(), std::this_thread::get_id()});
            changed_.notify_all();
            // A test may hold a run up, to show that nobody waits for it.
            changed_.wait(lock, [this] { return !holding_; });
        };
    }
    // Waits (at most limit) until count runs have started.
    bool waitForRuns(std::size_t count, milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return runs_.size() >= count; });
    }
    void hold(bool holding) {
        std::lock_guard lock(mutex_);
        holding_ = holding;
        changed_.notify_all();
    }
    struct Run {
        system_clock::time_point when;
        std::thread::id thread;
    };
    std::vector<Run> runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Run> runs_;
    bool holding_ = false;
};

std::tm localTime(system_clock::time_point when) {
    const std::time_t seconds = system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

TEST(ProgressScheduleTest, RunsAtLocalSecondsDivisibleByThree) {
    RunLog log;
    ProgressSchedule schedule;
    schedule.start(log.job());
    // Two firings are at most 6 s away.
    ASSERT_TRUE(log.waitForRuns(2, 7s));
    schedule.stop();

    const std::vector<RunLog::Run> runs = log.runs();
    for (const RunLog::Run& run : runs) {
        EXPECT_EQ(localTime(run.when).tm_sec % 3, 0);
        // Started at the firing, not somewhere within the second.
        EXPECT_LT(run.when - floor<seconds>(run.when), 500ms);
        EXPECT_NE(run.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(floor<seconds>(runs[1].when) - floor<seconds>(runs[0].when), 3s);
}

TEST(ProgressScheduleTest, StopNeitherWaitsForARunningJobNorLetsAnotherStart) {
    RunLog log;
    log.hold(true);
    ProgressSchedule schedule;
    schedule.start(log.job());
    ASSERT_TRUE(log.waitForRuns(1, 4s));

    // The first run is still held up: stop() returning at all shows it did not wait.
    schedule.stop();
    const system_clock::time_point nextWouldBe = nextFiring(log.runs()[0].when);
    log.hold(false);

    // Past the firing that would have come next, still one run.
    std::this_thread::sleep_until(nextWouldBe + 400ms);
    waitForTasks();
    EXPECT_EQ(log.runs().size(), 1u);
}

TEST(ProgressScheduleTest, StopWakesTheWaitingLoop) {
    // Start well clear of a firing, so that one can't fall between start and stop.
    const system_clock::time_point now = system_clock::now();
    if (nextFiring(now) - now < 1s)
        std::this_thread::sleep_until(nextFiring(now) + 50ms);
    const system_clock::time_point firing = nextFiring(system_clock::now());
    RunLog log;

    ProgressSchedule schedule;
    schedule.start(log.job());
    schedule.stop();

    // Back before the first firing: stop did not sleep the wait out.
    EXPECT_LT(system_clock::now(), firing);
    schedule.stop(); // a second stop is harmless
    waitForTasks();
    EXPECT_TRUE(log.runs().empty());
}

} // namespace
} // namespace korvane
