// The headless engine module: the engine on the mirror document alone, with no display.
// The UI loop applies what other threads post and plays the script that stands in for the
// player; the record shows what the launcher did.
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "ui/headless/script.hpp"
#include "ui/module/engine_base.hpp"
#include "ui/module/record_text.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::engine {
namespace {

using namespace std::chrono_literals;

// How long the loop goes on without a script (or after it) once nothing new arrives.
constexpr auto idleClose = 200ms;
constexpr long defaultWaitforMilliseconds = 30'000;

struct Window : EngineWindow {
    bool closed = false;
};

void writeStderr(std::string text) {
    text += '\n';
    writeToStandardError(text);
}

long environmentNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return *end == '\0' ? value : fallback;
}

class HeadlessEngine final : public EngineBase {
  public:
    HeadlessEngine() {
        recorder().setObserver([this](std::string_view line) {
            std::lock_guard lock(historyMutex_);
            history_.emplace_back(line);
        });
    }

  private:
    int windowError() override {
        return static_cast<int>(environmentNumber("KORVANE_HEADLESS_CREATE_ERROR", 0));
    }

    std::unique_ptr<EngineWindow> newWindow(unsigned, int, int, int, int) override {
        return std::make_unique<Window>();
    }

    void runLoop(EngineWindow& window) override;

    void wake() override {
        {
            std::lock_guard lock(wakeMutex_);
            woken_ = true;
        }
        wakeSignal_.notify_one();
    }

    void waitForWake(Clock::duration longest);
    // Applies what is posted when its frame is due; how many items that was.
    std::size_t applyIfDue();
    // Waits for a post, for the next frame while something is waiting, or for deadline,
    // whichever comes first.
    void waitUntil(Clock::time_point deadline);
    // Runs the loop until deadline, or until done says so; true when done did.
    template <typename Done> bool pumpUntil(Clock::time_point deadline, Done done);
    void idleUntilQuiet();
    // False when the script has to stop.
    bool play(Window& window, const ScriptCommand& command);
    void call(Window& window, const ScriptCommand& command);
    bool recorded(std::string_view text, std::size_t& scanned);
    void scriptFailed(std::string_view what, std::string_view detail);
    void close(Window& window);

    std::mutex wakeMutex_;
    std::condition_variable wakeSignal_;
    bool woken_ = false; // a wake not yet taken by waitForWake
    std::mutex historyMutex_;
    std::vector<std::string> history_; // every record line so far, for waitfor
};

void HeadlessEngine::waitForWake(Clock::duration longest) {
    std::unique_lock lock(wakeMutex_);
    wakeSignal_.wait_for(lock, longest, [this] { return woken_; });
    woken_ = false;
}

std::size_t HeadlessEngine::applyIfDue() {
    return untilFrame() == Clock::duration::zero() ? applyPosted() : 0;
}

void HeadlessEngine::waitUntil(Clock::time_point deadline) {
    Clock::time_point until = deadline;
    // The wake hook only fires when the queue stops being empty: with something left
    // waiting for its frame, the frame's time is what brings the loop back.
    if (postedWaiting())
        until = std::min(until, Clock::now() + untilFrame());
    Clock::time_point now = Clock::now();
    if (until > now)
        waitForWake(until - now);
}

template <typename Done> bool HeadlessEngine::pumpUntil(Clock::time_point deadline, Done done) {
    while (true) {
        applyIfDue();
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        waitUntil(deadline);
    }
}

void HeadlessEngine::idleUntilQuiet() {
    Clock::time_point quietUntil = Clock::now() + idleClose;
    while (true) {
        if (applyIfDue() > 0)
            quietUntil = Clock::now() + idleClose;
        // Quiet: nothing applied for a while, and nothing left waiting for its frame.
        if (!postedWaiting() && Clock::now() >= quietUntil)
            return;
        waitUntil(std::max(quietUntil, Clock::now() + untilFrame()));
    }
}

bool HeadlessEngine::recorded(std::string_view text, std::size_t& scanned) {
    std::lock_guard lock(historyMutex_);
    for (; scanned < history_.size(); ++scanned) {
        if (history_[scanned].find(text) != std::string::npos)
            return true;
    }
    return false;
}

void HeadlessEngine::scriptFailed(std::string_view what, std::string_view detail) {
    std::string text = std::string(what) + ' ' + std::string(detail);
    recorder().line(text);
    writeStderr(text);
}

void HeadlessEngine::call(Window& window, const ScriptCommand& command) {
    std::vector<kv_value> args;
    for (const ScriptValue& value : command.args)
        args.push_back({value.type, value.text.data(), value.text.size()});
    EngineBase::call(window, command.text, args);
}

bool HeadlessEngine::play(Window& window, const ScriptCommand& command) {
    switch (command.verb) {
    case ScriptCommand::Verb::wait:
        pumpUntil(Clock::now() + std::chrono::milliseconds(command.milliseconds),
                  [] { return false; });
        return true;
    case ScriptCommand::Verb::waitfor: {
        long limit = environmentNumber("KORVANE_HEADLESS_WAITFOR_MS", defaultWaitforMilliseconds);
        std::size_t scanned = 0;
        if (pumpUntil(Clock::now() + std::chrono::milliseconds(limit),
                      [&] { return recorded(command.text, scanned); }))
            return true;
        scriptFailed("script_timeout", "waitfor=" + jsonString(command.text));
        return false;
    }
    case ScriptCommand::Verb::waitfile: {
        // Nothing wakes the loop when a file appears: look every 50 ms.
        long limit = environmentNumber("KORVANE_HEADLESS_WAITFOR_MS", defaultWaitforMilliseconds);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
        std::error_code ignored;
        while (!std::filesystem::exists(command.text, ignored)) {
            if (Clock::now() >= deadline) {
                scriptFailed("script_timeout", "waitfile=" + jsonString(command.text));
                return false;
            }
            pumpUntil(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)),
                      [] { return false; });
        }
        return true;
    }
    case ScriptCommand::Verb::click: {
        std::vector<Node*> matches = Document::selectById(window.document.top(), command.text);
        if (matches.empty()) {
            scriptFailed("script_error", "line=" + std::to_string(command.line) + " text=" +
                                             jsonString("no element with id " + command.text));
            return false;
        }
        click(*matches.front());
        return true;
    }
    case ScriptCommand::Verb::call:
        call(window, command);
        return true;
    case ScriptCommand::Verb::minimize:
        recorder().state("minimized");
        return true;
    case ScriptCommand::Verb::close:
        return false;
    }
    return false;
}

void HeadlessEngine::close(Window& window) {
    if (const char* path = std::getenv("KORVANE_ENGINE_DUMP"); path != nullptr && *path != '\0') {
        std::ofstream dump(path, std::ios::binary | std::ios::trunc);
        dump << innerHtml(window.document.top());
    }
    window.closed = true;
    recorder().close();
}

void HeadlessEngine::runLoop(EngineWindow& engineWindow) {
    auto& window = static_cast<Window&>(engineWindow);
    if (window.closed)
        return;
    const char* scriptPath = std::getenv("KORVANE_HEADLESS_SCRIPT");
    if (scriptPath != nullptr && *scriptPath != '\0') {
        std::ifstream file(scriptPath, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        auto script = file ? parseScript(text.str())
                           : ErrorOr<std::vector<ScriptCommand>>(
                                 fail(std::string("cannot read ") + scriptPath));
        if (!script) {
            scriptFailed("script_error", "text=" + jsonString(script.error().message));
            close(window);
            return;
        }
        for (const ScriptCommand& command : *script) {
            applyPosted();
            if (!play(window, command)) {
                close(window);
                return;
            }
        }
    }
    idleUntilQuiet();
    close(window);
}

} // namespace
} // namespace korvane::engine

KORVANE_EXPORT_ENGINE(korvane::engine::HeadlessEngine)
