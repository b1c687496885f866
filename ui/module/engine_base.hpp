#pragma once

#include "ui/engine_api.h"
#include "ui/module/document.hpp"
#include "ui/module/recorder.hpp"
#include "ui/module/update_queue.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The engine both modules are: the mirror document answers the launcher's reads, every
// change goes to the mirror first, every operation is recorded, and what other threads
// post waits in one queue. A module derives from EngineBase and adds only what its
// window does differently: how the page is shown, how the UI loop runs and wakes.
namespace korvane::engine {

struct PageFunction {
    kv_function_fn fn;
    void* context;
};

struct ClickHandler {
    kv_click_fn fn;
    void* context;
};

// What every window has; a module derives its own window from this for what it adds.
struct EngineWindow {
    EngineWindow() = default;
    EngineWindow(const EngineWindow&) = delete;
    EngineWindow& operator=(const EngineWindow&) = delete;
    virtual ~EngineWindow() = default;

    Document document;
    std::unordered_map<std::string, PageFunction> functions;
    std::vector<std::string> functionOrder; // the names, in the order first defined
};

class EngineBase {
  public:
    EngineBase();
    EngineBase(const EngineBase&) = delete;
    EngineBase& operator=(const EngineBase&) = delete;
    virtual ~EngineBase() = default;

    // The launcher's operations, one for each entry of the table, on checked arguments.

    // Null, with *errorCode set when errorCode is given, when the module cannot make it.
    kv_window* createWindow(unsigned flags, int left, int top, int right, int bottom,
                            int* errorCode);
    void loadHtml(EngineWindow& window, std::string_view html, const char* baseUrl);
    kv_element* root(EngineWindow& window);
    // The matches below under; the first one's handle goes to *first when first is given.
    std::size_t selectById(const Node& under, std::string_view id, kv_element** first);
    std::string valueText(const Node& element);
    // One KV_SET_* change: to the mirror, to the record, then to the module's window.
    // False when the mirror refuses it (unknown kind, not an element) or there is no window
    // yet.
    bool update(Node& element, int kind, std::string_view name, std::string_view value,
                bool posted);
    void onClick(Node& element, ClickHandler handler);
    void defineFunction(EngineWindow& window, const std::string& name, PageFunction function);
    void show(EngineWindow& window);
    void run(EngineWindow& window);
    // Any thread.
    void post(PostedUpdate update) { queue_.post(std::move(update)); }
    void post(PostedTask task) { queue_.post(std::move(task)); }

  protected:
    // 0 when a window can be made now; otherwise the nonzero error code create_window
    // reports.
    virtual int windowError() = 0;
    // A new window, not shown. The base keeps it until the process ends. Null when it cannot
    // be made after all (a runtime that answers only when asked); windowError() says why.
    virtual std::unique_ptr<EngineWindow> newWindow(unsigned flags, int left, int top, int right,
                                                    int bottom) = 0;
    // The mirror holds the new page: hand it to the renderer.
    virtual void loadPage(EngineWindow&, std::string_view /*html*/) {}
    // The mirror and the record already have the change: show it.
    virtual void applyUpdate(Node& /*element*/, int /*kind*/, std::string_view /*name*/,
                             std::string_view /*value*/, bool /*posted*/) {}
    // The posted changes applied so far are all in the mirror: those held back for one
    // go (see applyUpdate) go out now, before a task or at the end of a drain.
    virtual void flushUpdates() {}
    virtual void clickHandlerAdded(Node& /*element*/) {}
    virtual void functionDefined(EngineWindow&, const std::string& /*name*/) {}
    virtual void showWindow(EngineWindow&) {}
    // Runs the UI loop until the window goes away; after each wake it drains the queue
    // (applyPosted) once untilFrame() allows, so that a flood goes out a frame at a time.
    virtual void runLoop(EngineWindow& window) = 0;
    // Any thread, outside the queue's lock: the queue has just stopped being empty. Must be
    // sticky, as it may come just before the UI loop starts to wait.
    virtual void wake() = 0;

    using Clock = std::chrono::steady_clock;
    // Posted changes reach the page at most once a frame, about 30 times a second: a
    // download reports after every block, thousands of times a second at loopback speed,
    // and a page that redid its layout for each report would fall behind the download
    // and show old figures. The queue keeps the newest value of each target meanwhile.
    static constexpr std::chrono::milliseconds kFrameInterval{33};

    // How long until the posted items are due: zero once a frame has passed since the last
    // drain that applied something (the first post after a quiet spell goes out at once).
    Clock::duration untilFrame() const;
    bool postedWaiting() const { return !queue_.empty(); }

    Recorder& recorder() { return recorder_; }
    // The document element handles belong to: the newest window's. The launcher has one
    // window; with more, an element is changed through the newest window's document, which
    // is safe either way.
    Document& document() { return current_->document; }
    EngineWindow* current() { return current_; }
    const std::unordered_map<Node*, std::vector<ClickHandler>>& clickHandlers() const {
        return clickHandlers_;
    }

    // Applies everything posted so far, in order, whether or not its frame is due; returns
    // how many items there were.
    std::size_t applyPosted();
    // A click on target: recorded, then the handlers of target and of each ancestor.
    void click(Node& target);
    // Calls the page function name, or records that there is none.
    void call(EngineWindow& window, std::string_view name, std::span<const kv_value> args);

  private:
    Recorder recorder_;
    UpdateQueue queue_;
    // Windows live until the process ends, as the launcher holds on to them.
    std::vector<std::unique_ptr<EngineWindow>> windows_;
    EngineWindow* current_ = nullptr;
    std::unordered_map<Node*, std::vector<ClickHandler>> clickHandlers_;
    Clock::time_point lastDrain_{};
};

// The module's engine, made at the first call through the table. Each module defines it,
// with KORVANE_EXPORT_ENGINE.
EngineBase* makeEngine();

// The table of engine_api.h over the module's engine.
const KorvaneEngineApi* engineTable();

} // namespace korvane::engine

// What leaves the module. On Windows an explicit export also keeps MinGW's linker from
// exporting every symbol of a DLL that names none.
#ifdef _WIN32
#define KORVANE_MODULE_EXPORT __declspec(dllexport)
#else
#define KORVANE_MODULE_EXPORT [[gnu::visibility("default")]]
#endif

// The module's one export: the table, over an engine of class Engine (derived from
// EngineBase, default constructible).
#define KORVANE_EXPORT_ENGINE(Engine)                                                              \
    ::korvane::engine::EngineBase* ::korvane::engine::makeEngine() {                               \
        return new Engine;                                                                         \
    }                                                                                              \
    extern "C" KORVANE_MODULE_EXPORT const KorvaneEngineApi* KorvaneEngineAPI(void) {              \
        return ::korvane::engine::engineTable();                                                   \
    }

// The same, for a module that needs something the machine may lack: unavailable() (no
// arguments, noexcept) answers null when the module can work here, else why not, in words
// for the player; the entry then answers null and KORVANE_ENGINE_UNAVAILABLE says why.
#define KORVANE_EXPORT_ENGINE_WHEN(Engine, unavailable)                                            \
    ::korvane::engine::EngineBase* ::korvane::engine::makeEngine() {                               \
        return new Engine;                                                                         \
    }                                                                                              \
    extern "C" KORVANE_MODULE_EXPORT const KorvaneEngineApi* KorvaneEngineAPI(void) {              \
        return unavailable() == nullptr ? ::korvane::engine::engineTable() : nullptr;              \
    }                                                                                              \
    extern "C" KORVANE_MODULE_EXPORT const char* KorvaneEngineUnavailable(void) {                  \
        return unavailable();                                                                      \
    }
