#pragma once

#include "ui/engine_api.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The record of what the launcher asked of its engine module: one line per operation,
// appended to the file KORVANE_ENGINE_RECORD names. Tests read it to see what the launcher
// did to its window. Both modules write the same lines, so a test reads either the same
// way.
namespace korvane::engine {

struct Node;

class Recorder {
  public:
    // Records to the file KORVANE_ENGINE_RECORD names; without it, nowhere (an observer
    // still sees every line).
    Recorder();
    // Records to path (appending); an empty path records nowhere.
    explicit Recorder(const std::string& path);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Sees every line (without its newline) as it is written, on the recording thread.
    void setObserver(std::function<void(std::string_view line)> observer);

    // Appends one line. A line is one write(2) and nothing is held back, as the launcher
    // may end the process with _exit at any moment.
    void line(std::string_view text);

    void createWindow(unsigned flags, int left, int top, int right, int bottom,
                      std::optional<int> errorCode);
    void loadHtml(std::size_t bytes, const char* baseUrl);
    void root();
    void select(std::string_view id, std::size_t matches);
    void getValue(const Node& element, std::string_view text);
    // One of the set_* lines for an update of kind (KV_SET_*), with " posted" at the end
    // when it came through post_update.
    void update(const Node& element, int kind, std::string_view name, std::string_view value,
                bool posted);
    void onClick(const Node& element);
    void defineFunction(std::string_view name);
    void show();
    void run();
    void click(const Node& element);
    void call(std::string_view name, std::span<const kv_value> args, const kv_value& result);
    // A call of a name the page has no function for.
    void callMissing(std::string_view name, std::span<const kv_value> args);
    void state(std::string_view state);
    void close();

  private:
    bool wanted() const;

    int fd_ = -1;
    std::mutex mutex_;
    std::function<void(std::string_view)> observer_;
};

} // namespace korvane::engine
