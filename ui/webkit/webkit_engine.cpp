// The WebKitGTK engine module: the launcher's real window. The mirror document answers the
// launcher's reads at once; every change goes to the mirror and, as a small script, to
// the rendered page. What the page's script does comes back through one message handler.
#include "ui/module/engine_base.hpp"
#include "ui/module/page_script.hpp"
#include "ui/webkit/web_window.hpp"
#include "ui/webkit/window_icon.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::engine {
namespace {

class WebKitEngine;

struct Window : EngineWindow {
    Window(WebKitEngine& engine, std::unique_ptr<WebWindow> web)
        : engine(engine), web(std::move(web)) {}

    WebKitEngine& engine;
    std::unique_ptr<WebWindow> web;
    bool loaded = false;      // the renderer has the page (the scripts may still wait)
    bool parsed = false;      // the bridge is in the page, waiting for its start
    bool startWanted = false; // the launcher has shown the window or runs the loop
    std::string token;        // carried by the page's messages; new with each page
};

// A JavaScript object's property as text; empty when it is not there.
std::string property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (value != nullptr && !jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
        char* raw = jsc_value_to_string(value);
        if (raw != nullptr)
            text = raw;
        g_free(raw);
    }
    if (value != nullptr)
        g_object_unref(value);
    return text;
}

std::size_t arrayLength(JSCValue* array) {
    JSCValue* length = jsc_value_object_get_property(array, "length");
    int count = length != nullptr ? jsc_value_to_int32(length) : 0;
    if (length != nullptr)
        g_object_unref(length);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::optional<ElementPath> pathProperty(JSCValue* object, const char* name) {
    JSCValue* array = jsc_value_object_get_property(object, name);
    if (array == nullptr)
        return std::nullopt;
    std::optional<ElementPath> path;
    if (jsc_value_is_array(array)) {
        path.emplace();
        for (std::size_t i = 0, count = arrayLength(array); i < count; ++i) {
            JSCValue* step = jsc_value_object_get_property_at_index(array, static_cast<guint>(i));
            int index = jsc_value_to_int32(step);
            g_object_unref(step);
            if (index < 0) {
                path.reset();
                break;
            }
            path->push_back(static_cast<std::size_t>(index));
        }
    }
    g_object_unref(array);
    return path;
}

int valueType(const std::string& type) {
    if (type == "undefined")
        return KV_UNDEFINED;
    if (type == "null")
        return KV_NULL;
    if (type == "boolean")
        return KV_BOOL;
    if (type == "number")
        return KV_NUMBER;
    if (type == "string")
        return KV_STRING;
    return KV_OTHER;
}

std::string randomToken() {
    gchar* uuid = g_uuid_string_random();
    std::string token = uuid;
    g_free(uuid);
    return token;
}

class WebKitEngine final : public EngineBase {
  private:
    static Window& own(EngineWindow& window) { return static_cast<Window&>(window); }
    // The window changes go to: the newest, as the document is (see EngineBase::document).
    Window& currentWindow() { return own(*current()); }

    int windowError() override {
        // No display to show a window on.
        return gtk_init_check(nullptr, nullptr) ? 0 : 1;
    }

    std::unique_ptr<EngineWindow> newWindow(unsigned flags, int left, int top, int right,
                                            int bottom) override {
        auto web = std::make_unique<WebWindow>(left, top, right - left, bottom - top,
                                               (flags & KV_WINDOW_ENABLE_DEBUG) != 0);
        auto window = std::make_unique<Window>(*this, std::move(web));
        Window* made = window.get();
        made->web->onMessage([this, made](JSCValue* message) { received(*made, message); });
        made->web->onDestroyed([this] { recorder().close(); });
        made->web->onRevealed([this] { recorder().line("painted"); });
        return window;
    }

    // The page goes to the renderer at once, so that it is parsed, laid out and its
    // pictures decoded while the launcher does its start-up work; its script waits for
    // the start (startPage), when the launcher has defined the page's functions.
    void loadPage(EngineWindow& engineWindow, std::string_view html) override {
        Window& window = own(engineWindow);
        window.token = randomToken();
        window.parsed = false;
        std::string script;
        if (Node* root = window.document.root()) {
            script = pageScriptOf(*root);
            if (const std::string* icon = Document::attribute(*root, "window-icon")) {
                if (GdkPixbuf* pixbuf = iconFromDataUri(*icon)) {
                    window.web->setIcon(pixbuf);
                    g_object_unref(pixbuf);
                }
            }
        }
        window.web->load(std::string(html), bridgeScript(window.token, script, kWebKitChannel));
        window.loaded = true;
        // Handlers added for a page this one replaced mark the same places in this one.
        for (const auto& [node, handlers] : clickHandlers()) {
            if (auto path = pathOf(*node))
                window.web->runScript(controlScript(*path));
        }
        if (window.startWanted)
            startPage(window);
    }

    // The launcher is done setting the page up (it shows the window or runs the loop): the
    // page's script runs, with every function defined so far.
    void startPage(Window& window) {
        window.startWanted = true;
        if (window.parsed)
            window.web->runScriptNow(startScript(window.functionOrder));
    }

    void functionDefined(EngineWindow& engineWindow, const std::string& name) override {
        Window& window = own(engineWindow);
        if (window.loaded)
            window.web->runScript(defineScript(name));
    }

    void clickHandlerAdded(Node& element) override {
        if (current() != nullptr && currentWindow().loaded) {
            if (auto path = pathOf(element))
                currentWindow().web->runScript(controlScript(*path));
        }
    }

    void applyUpdate(Node& element, int kind, std::string_view name, std::string_view value,
                     bool posted) override {
        auto path = pathOf(element);
        if (!path)
            return; // not in the page (any more): the mirror is all there is
        std::string script = updateScript(*path, kind, name, value);
        if (posted)
            batch_ += script;
        else
            currentWindow().web->runScript(std::move(script));
    }

    // One script per drain, and drains come a frame apart at most (see wake).
    void flushUpdates() override {
        if (!batch_.empty() && current() != nullptr)
            currentWindow().web->runScript(std::exchange(batch_, {}));
    }

    void showWindow(EngineWindow& window) override {
        startPage(own(window));
        own(window).web->show();
    }

    void runLoop(EngineWindow& window) override {
        startPage(own(window));
        own(window).web->runUntilClosed();
    }

    void wake() override {
        // Sticky and safe from any thread: the idle source stays until the loop runs it.
        // Above GTK's drawing in priority, so that a busy window does not hold it back.
        g_idle_add_full(G_PRIORITY_DEFAULT, &WebKitEngine::drainFromLoop, this, nullptr);
    }

    static gboolean drainFromLoop(gpointer self) {
        static_cast<WebKitEngine*>(self)->drainOnFrame();
        return G_SOURCE_REMOVE;
    }

    static gboolean frameDue(gpointer self) {
        auto* engine = static_cast<WebKitEngine*>(self);
        engine->frameTimer_ = 0;
        engine->drainOnFrame();
        return G_SOURCE_REMOVE;
    }

    // Applies what is posted once a frame has passed since the last changes went out;
    // otherwise a timer comes back for it when the frame is due. Whatever was posted last
    // goes out then: the queue keeps the newest value, so none is lost or held back longer
    // than a frame.
    void drainOnFrame() {
        if (frameTimer_ != 0)
            return;
        Clock::duration wait = untilFrame();
        if (wait == Clock::duration::zero()) {
            applyPosted();
            return;
        }
        auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        frameTimer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds),
                                         &WebKitEngine::frameDue, this, nullptr);
    }

    void received(Window& window, JSCValue* message) {
        if (!jsc_value_is_object(message) || property(message, "token") != window.token)
            return; // not from the launcher's page (a frame inside it, or an old page)
        std::string kind = property(message, "kind");
        if (kind == "parsed") {
            window.parsed = true;
            if (window.startWanted)
                startPage(window);
        } else if (kind == "ready") {
            window.web->pageReady();
        } else if (kind == "painted") {
            window.web->pagePainted();
        } else if (kind == "call") {
            call(window, message);
        } else if (kind == "click") {
            if (auto path = pathProperty(message, "path"); path && window.document.root())
                click(*elementAt(*window.document.root(), *path));
        } else if (kind == "input") {
            if (auto path = pathProperty(message, "path"); path && window.document.root()) {
                Node* element = elementAt(*window.document.root(), *path);
                // The player typed it: the mirror follows, the page already shows it.
                if (element->tag == "input" || element->tag == "textarea")
                    element->value = property(message, "value");
            }
        } else if (kind == "caption") {
            window.web->beginMoveFromPress();
        } else if (kind == "state") {
            changeState(window, property(message, "value"));
        } else if (kind == "close") {
            window.web->close();
        }
    }

    void changeState(Window& window, const std::string& state) {
        // The numbers of the bridge's View constants.
        if (state == "2") {
            recorder().state("minimized");
            window.web->iconify();
        } else if (state == "1") {
            recorder().state("shown");
            window.web->show();
        }
    }

    void call(Window& window, JSCValue* message) {
        std::string name = property(message, "name");
        std::vector<std::string> texts;
        std::vector<int> types;
        JSCValue* args = jsc_value_object_get_property(message, "args");
        if (args != nullptr && jsc_value_is_array(args)) {
            for (std::size_t i = 0, count = arrayLength(args); i < count; ++i) {
                JSCValue* arg = jsc_value_object_get_property_at_index(args, static_cast<guint>(i));
                types.push_back(valueType(property(arg, "type")));
                texts.push_back(property(arg, "text"));
                g_object_unref(arg);
            }
        }
        if (args != nullptr)
            g_object_unref(args);
        std::vector<kv_value> values;
        for (std::size_t i = 0; i < texts.size(); ++i)
            values.push_back({types[i], texts[i].data(), texts[i].size()});
        EngineBase::call(window, name, values);
    }

    std::string batch_;    // scripts of the posted changes of one drain
    guint frameTimer_ = 0; // the drain waiting for its frame
};

} // namespace
} // namespace korvane::engine

KORVANE_EXPORT_ENGINE(korvane::engine::WebKitEngine)
