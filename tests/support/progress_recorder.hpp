#pragma once

#include "platform/progress.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a download or an extraction reports as it goes, collected for the test to read.
namespace korvane::test {

struct ProgressReport {
    std::int64_t count;
    std::string tag;
    std::thread::id thread; // the thread the report came on
};

// Collects every report, from whatever thread it comes. Downloads and extractions hand
// reports on as tasks (platform/task_executor.hpp) that call the recorder, so it waits for
// the tasks before it goes, whether or not the test read its reports.
class ProgressRecorder {
  public:
    ProgressRecorder() = default;
    ~ProgressRecorder();
    ProgressRecorder(const ProgressRecorder&) = delete;
    ProgressRecorder& operator=(const ProgressRecorder&) = delete;

    ProgressReporter reporter();
    // Waits (up to limit) for a report with tag; false when none came.
    bool waitFor(const std::string& tag, std::chrono::milliseconds limit);
    std::vector<ProgressReport> reports();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ProgressReport> reports_;
};

} // namespace korvane::test
