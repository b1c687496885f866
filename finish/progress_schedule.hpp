#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The timing of the extraction's progress job: it fires on the local wall clock at every
// whole second whose seconds-of-minute are divisible by 3 (:00, :03, ... :57).
namespace korvane {

// The first such whole second strictly after reference. Local time is that of TZ, read
// as localtime_r reads it; a zone whose offset is not whole minutes moves the firings
// with it.
std::chrono::system_clock::time_point nextFiring(std::chrono::system_clock::time_point reference);

// Starts a job at each firing, counted from start(), each run as a task of its own (the
// shared executor) that the schedule does not wait for.
class ProgressSchedule {
  public:
    ProgressSchedule() = default;
    ~ProgressSchedule(); // stops
    ProgressSchedule(const ProgressSchedule&) = delete;
    ProgressSchedule& operator=(const ProgressSchedule&) = delete;

    // Once per schedule.
    void start(std::function<void()> job);
    // After it returns no further run starts. A run already started is neither waited
    // for nor interrupted. Safe to call more than once.
    void stop();

  private:
    void loop(std::function<void()> job);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace korvane
