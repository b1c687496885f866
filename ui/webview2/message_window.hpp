#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

// A message-only window on the UI thread: the door from other threads into it (a posted
// message stays in the thread's queue until the loop takes it, so a wake is never lost,
// even one that comes before the loop runs), and the frame timer.
namespace korvane::engine {

class MessageWindow {
  public:
    // On the UI thread; onWake runs there, for each wake and when a timer is due.
    explicit MessageWindow(std::function<void()> onWake);
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;
    ~MessageWindow();

    bool valid() const { return window_ != nullptr; }
    // Any thread.
    bool wake() const;
    // UI thread: one wake after delay (a later call moves it).
    void wakeAfter(std::chrono::milliseconds delay);

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM, LPARAM);

    HWND window_ = nullptr;
    std::function<void()> onWake_;
};

} // namespace korvane::engine
