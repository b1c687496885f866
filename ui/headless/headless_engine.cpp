// The headless engine module: the whole engine table on the mirror document, with no
// display. The UI loop applies what other threads post and plays the script that stands
// in for the player; the record shows what the launcher did.
#include "ui/engine_api.h"
#include "ui/headless/script.hpp"
#include "ui/module/document.hpp"
#include "ui/module/record_text.hpp"
#include "ui/module/recorder.hpp"
#include "ui/module/update_queue.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace korvane::engine {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the loop goes on without a script (or after it) once nothing new arrives.
constexpr auto idleClose = 200ms;
constexpr long defaultWaitforMilliseconds = 30'000;

struct PageFunction {
    kv_function_fn fn;
    void* context;
};

struct ClickHandler {
    kv_click_fn fn;
    void* context;
};

struct Window {
    Document document;
    std::unordered_map<std::string, PageFunction> functions;
    bool closed = false;
};

void writeStderr(std::string text) {
    text += '\n';
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

long environmentNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return *end == '\0' ? value : fallback;
}

class Engine {
  public:
    Engine() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        queue_.setWakeHook([fd = wakeFd_] {
            std::uint64_t one = 1;
            // A full counter still wakes the loop; nothing to do about a failure.
            [[maybe_unused]] ssize_t ignored = ::write(fd, &one, sizeof one);
        });
        recorder_.setObserver([this](std::string_view line) {
            std::lock_guard lock(historyMutex_);
            history_.emplace_back(line);
        });
    }

    Recorder& recorder() { return recorder_; }
    UpdateQueue& queue() { return queue_; }

    kv_window* createWindow(unsigned flags, int left, int top, int right, int bottom,
                            int* errorCode) {
        long failure = environmentNumber("KORVANE_HEADLESS_CREATE_ERROR", 0);
        if (failure != 0) {
            recorder_.createWindow(flags, left, top, right, bottom, static_cast<int>(failure));
            if (errorCode != nullptr)
                *errorCode = static_cast<int>(failure);
            return nullptr;
        }
        recorder_.createWindow(flags, left, top, right, bottom, std::nullopt);
        // Windows live until the process ends, as the launcher holds on to them.
        windows_.push_back(std::make_unique<Window>());
        current_ = windows_.back().get();
        return reinterpret_cast<kv_window*>(current_);
    }

    // The document element handles belong to. The launcher has one window; with more, an
    // element is changed through the newest window's document, which is safe either way.
    Document& document() { return current_->document; }

    void addClickHandler(Node& element, ClickHandler handler) {
        clickHandlers_[&element].push_back(handler);
    }

    void run(Window& window);

  private:
    std::size_t applyPending();
    void waitForWake(Clock::duration longest);
    // Runs the loop until deadline, or until done says so; true when done did.
    template <typename Done> bool pumpUntil(Clock::time_point deadline, Done done);
    void idleUntilQuiet();
    // False when the script has to stop.
    bool play(Window& window, const ScriptCommand& command);
    void click(Node& target);
    void call(Window& window, const ScriptCommand& command);
    bool recorded(std::string_view text, std::size_t& scanned);
    void scriptFailed(std::string_view what, std::string_view detail);
    void close(Window& window);

    Recorder recorder_;
    UpdateQueue queue_;
    int wakeFd_;
    std::vector<std::unique_ptr<Window>> windows_;
    Window* current_ = nullptr;
    std::unordered_map<Node*, std::vector<ClickHandler>> clickHandlers_;
    std::mutex historyMutex_;
    std::vector<std::string> history_; // every record line so far, for waitfor
};

// Never destroyed: the launcher may end the process while other threads still post.
Engine& engine() {
    static Engine* instance = new Engine;
    return *instance;
}

std::size_t Engine::applyPending() {
    return queue_.drain([this](PostedItem& item) {
        if (auto* update = std::get_if<PostedUpdate>(&item)) {
            if (document().apply(*update->element, update->kind, update->name, update->value))
                recorder_.update(*update->element, update->kind, update->name, update->value, true);
        } else {
            std::get<PostedTask>(item)();
        }
    });
}

void Engine::waitForWake(Clock::duration longest) {
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(longest).count();
    pollfd wake{wakeFd_, POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(std::max<long long>(milliseconds, 0))) > 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
    }
}

template <typename Done> bool Engine::pumpUntil(Clock::time_point deadline, Done done) {
    while (true) {
        applyPending();
        if (done())
            return true;
        Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        waitForWake(deadline - now);
    }
}

void Engine::idleUntilQuiet() {
    Clock::time_point quietUntil = Clock::now() + idleClose;
    while (true) {
        if (applyPending() > 0)
            quietUntil = Clock::now() + idleClose;
        Clock::time_point now = Clock::now();
        if (now >= quietUntil)
            return;
        waitForWake(quietUntil - now);
    }
}

bool Engine::recorded(std::string_view text, std::size_t& scanned) {
    std::lock_guard lock(historyMutex_);
    for (; scanned < history_.size(); ++scanned) {
        if (history_[scanned].find(text) != std::string::npos)
            return true;
    }
    return false;
}

void Engine::scriptFailed(std::string_view what, std::string_view detail) {
    std::string text = std::string(what) + ' ' + std::string(detail);
    recorder_.line(text);
    writeStderr(text);
}

void Engine::click(Node& target) {
    recorder_.click(target);
    // The click bubbles: the target's handlers first, then each ancestor's.
    for (Node* node = &target; node != nullptr; node = node->parent) {
        auto found = clickHandlers_.find(node);
        if (found == clickHandlers_.end())
            continue;
        // A handler may add handlers; the ones there at the click are the ones that run.
        std::vector<ClickHandler> handlers = found->second;
        for (const ClickHandler& handler : handlers)
            handler.fn(handler.context);
    }
}

void Engine::call(Window& window, const ScriptCommand& command) {
    std::vector<kv_value> args;
    for (const ScriptValue& value : command.args)
        args.push_back({value.type, value.text.data(), value.text.size()});
    auto found = window.functions.find(command.text);
    if (found == window.functions.end()) {
        recorder_.callMissing(command.text, args);
        return;
    }
    kv_value result{KV_UNDEFINED, nullptr, 0};
    found->second.fn(found->second.context, args.data(), args.size(), &result);
    // The result text is only good until the next call into the launcher: copied at once.
    std::string text = result.text != nullptr ? std::string(result.text, result.length) : "";
    kv_value copy{result.type, text.data(), text.size()};
    recorder_.call(command.text, args, copy);
}

bool Engine::play(Window& window, const ScriptCommand& command) {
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
        recorder_.state("minimized");
        return true;
    case ScriptCommand::Verb::close:
        return false;
    }
    return false;
}

void Engine::close(Window& window) {
    if (const char* path = std::getenv("KORVANE_ENGINE_DUMP"); path != nullptr && *path != '\0') {
        std::ofstream dump(path, std::ios::binary | std::ios::trunc);
        dump << innerHtml(window.document.top());
    }
    window.closed = true;
    recorder_.close();
}

void Engine::run(Window& window) {
    recorder_.run();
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
            applyPending();
            if (!play(window, command)) {
                close(window);
                return;
            }
        }
    }
    idleUntilQuiet();
    close(window);
}

Window* windowOf(kv_window* window) {
    return reinterpret_cast<Window*>(window);
}

Node* nodeOf(kv_element* element) {
    return Document::fromHandle(element);
}

// The table's entries, each a thin step onto the engine.

kv_window* createWindow(unsigned flags, int left, int top, int right, int bottom, int* errorCode) {
    return engine().createWindow(flags, left, top, right, bottom, errorCode);
}

int loadHtml(kv_window* window, const char* html, size_t length, const char* baseUrl) {
    if (window == nullptr || (html == nullptr && length > 0))
        return 0;
    engine().recorder().loadHtml(length, baseUrl);
    windowOf(window)->document.load(std::string_view(html, length));
    return 1;
}

kv_element* root(kv_window* window) {
    if (window == nullptr)
        return nullptr;
    engine().recorder().root();
    Document& document = windowOf(window)->document;
    Node* html = document.root();
    return html != nullptr ? document.handle(*html) : nullptr;
}

size_t selectById(kv_element* root, const char* id, kv_element** first) {
    if (root == nullptr || id == nullptr)
        return 0;
    std::vector<Node*> matches = Document::selectById(*nodeOf(root), id);
    engine().recorder().select(id, matches.size());
    if (!matches.empty() && first != nullptr)
        *first = engine().document().handle(*matches.front());
    return matches.size();
}

void getValueText(kv_element* element, kv_text_sink sink, void* context) {
    if (element == nullptr || sink == nullptr)
        return;
    std::string text = Document::valueText(*nodeOf(element));
    engine().recorder().getValue(*nodeOf(element), text);
    sink(context, text.data(), text.size());
}

int update(kv_element* element, int kind, const char* name, std::string_view value) {
    if (element == nullptr)
        return 0;
    std::string_view key = name != nullptr ? name : "";
    if (!engine().document().apply(*nodeOf(element), kind, key, value))
        return 0;
    engine().recorder().update(*nodeOf(element), kind, key, value, false);
    return 1;
}

int setValueText(kv_element* element, const char* text, size_t length) {
    if (text == nullptr && length > 0)
        return 0;
    return update(element, KV_SET_VALUE, nullptr, std::string_view(text, length));
}

int setStyle(kv_element* element, const char* name, const char* value) {
    if (name == nullptr)
        return 0;
    return update(element, KV_SET_STYLE, name, value != nullptr ? value : "");
}

int setHtml(kv_element* element, const char* markup, size_t length) {
    if (markup == nullptr && length > 0)
        return 0;
    return update(element, KV_SET_HTML, nullptr, std::string_view(markup, length));
}

int setAttribute(kv_element* element, const char* name, const char* value) {
    if (name == nullptr)
        return 0;
    return update(element, KV_SET_ATTRIBUTE, name, value != nullptr ? value : "");
}

int onClick(kv_element* element, kv_click_fn fn, void* context) {
    if (element == nullptr || fn == nullptr)
        return 0;
    engine().addClickHandler(*nodeOf(element), {fn, context});
    engine().recorder().onClick(*nodeOf(element));
    return 1;
}

int defineFunction(kv_window* window, const char* name, kv_function_fn fn, void* context) {
    if (window == nullptr || name == nullptr || fn == nullptr)
        return 0;
    windowOf(window)->functions[name] = {fn, context};
    engine().recorder().defineFunction(name);
    return 1;
}

void show(kv_window* window) {
    if (window != nullptr)
        engine().recorder().show();
}

void run(kv_window* window) {
    if (window != nullptr)
        engine().run(*windowOf(window));
}

void postUpdate(kv_element* element, int kind, const char* name, const char* value, size_t length) {
    if (element == nullptr || (value == nullptr && length > 0))
        return;
    engine().queue().post(PostedUpdate{nodeOf(element), kind, name != nullptr ? name : "",
                                       std::string(value != nullptr ? value : "", length)});
}

void postTask(kv_task_fn fn, void* context) {
    if (fn != nullptr)
        engine().queue().post(PostedTask([fn, context] { fn(context); }));
}

constexpr KorvaneEngineApi table = {
    KORVANE_ENGINE_API_VERSION,
    &createWindow,
    &loadHtml,
    &root,
    &selectById,
    &getValueText,
    &setValueText,
    &setStyle,
    &setHtml,
    &setAttribute,
    &onClick,
    &defineFunction,
    &show,
    &run,
    &postUpdate,
    &postTask,
};

} // namespace
} // namespace korvane::engine

extern "C" [[gnu::visibility("default")]] const KorvaneEngineApi* KorvaneEngineAPI(void) {
    return &korvane::engine::table;
}
