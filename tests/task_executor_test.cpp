// The shared executor behind "a task of its own". Under the tsan preset these also check
// that waitForTasks orders what the jobs wrote before what the waiter reads.
#include "platform/task_executor.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace korvane {
namespace {

TEST(TaskExecutorTest, WaitingSeesEveryJobQueuedSoFarDoneIncludingJobsQueuedByJobs) {
    constexpr std::size_t jobCount = 64;
    // Each job writes its own slot without a lock: only waitForTasks orders the writes
    // before the reads below.
    std::vector<int> outer(jobCount, 0);
    std::vector<int> inner(jobCount, 0);
    for (std::size_t i = 0; i < jobCount; ++i) {
        runTask([&outer, &inner, i] {
            outer[i] = 1;
            runTask([&inner, i] { inner[i] = 1; });
        });
    }
    waitForTasks();
    EXPECT_EQ(outer, std::vector<int>(jobCount, 1));
    EXPECT_EQ(inner, std::vector<int>(jobCount, 1));
}

TEST(TaskExecutorTest, JobsQueuedFromManyThreadsRunOffThoseThreads) {
    constexpr int threadCount = 4;
    constexpr int jobsPerThread = 50;
    std::mutex mutex;
    std::set<std::thread::id> posters;
    std::set<std::thread::id> runners;
    int ran = 0;
    std::vector<std::jthread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            {
                std::lock_guard lock(mutex);
                posters.insert(std::this_thread::get_id());
            }
            for (int j = 0; j < jobsPerThread; ++j) {
                runTask([&] {
                    std::lock_guard lock(mutex);
                    runners.insert(std::this_thread::get_id());
                    ++ran;
                });
            }
        });
    }
    threads.clear(); // joins: every job is queued
    waitForTasks();

    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, threadCount * jobsPerThread);
    for (std::thread::id runner : runners) {
        EXPECT_FALSE(posters.contains(runner));
        EXPECT_NE(runner, std::this_thread::get_id());
    }
}

} // namespace
} // namespace korvane
