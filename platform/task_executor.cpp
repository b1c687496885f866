#include "platform/task_executor.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace korvane {
namespace {

class TaskExecutor {
  public:
    // The executor lives as long as the process, and so do its threads: nothing joins them.
    explicit TaskExecutor(unsigned threadCount) {
        for (unsigned i = 0; i < threadCount; ++i)
            std::thread([this] { work(); }).detach();
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    void waitIdle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty(); });
            std::function<void()> job = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            --running_;
            if (queue_.empty() && running_ == 0)
                idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    unsigned running_ = 0;
};

TaskExecutor& sharedExecutor() {
    // Never destroyed: the process ends with tasks still queued or running (the hand-over
    // and fatal lines end it at once), so there is no orderly point to join the threads.
    static TaskExecutor* executor = new TaskExecutor(2);
    return *executor;
}

} // namespace

void runTask(std::function<void()> job) {
    sharedExecutor().post(std::move(job));
}

void waitForTasks() {
    sharedExecutor().waitIdle();
}

} // namespace korvane
