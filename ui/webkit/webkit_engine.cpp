// The WebKitGTK engine module: the launcher's real window. The mirror document answers the
// launcher's reads at once; every change goes to the mirror and, as a small script, to
// the rendered page. What the page's script does comes back through one message handler.
#include "ui/engine_api.h"
#include "ui/module/document.hpp"
#include "ui/module/recorder.hpp"
#include "ui/module/update_queue.hpp"
#include "ui/webkit/page_script.hpp"
#include "ui/webkit/web_window.hpp"
#include "ui/webkit/window_icon.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane::engine {
namespace {

struct PageFunction {
    kv_function_fn fn;
    void* context;
};

struct ClickHandler {
    kv_click_fn fn;
    void* context;
};

struct Window {
    explicit Window(std::unique_ptr<WebWindow> web) : web(std::move(web)) {}

    std::unique_ptr<WebWindow> web;
    Document document;
    std::string html;         // the page as the launcher gave it
    bool loadPending = false; // the page goes to the renderer from the loop, see loadHtml
    bool loaded = false;      // the renderer has the page (the scripts may still wait)
    std::unordered_map<std::string, PageFunction> functions;
    std::vector<std::string> functionOrder;
    std::string token; // carried by the page's messages; new with each page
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

class Engine {
  public:
    Engine() {
        // Sticky and safe from any thread: the idle source stays until the loop runs it.
        queue_.setWakeHook([] { g_idle_add(&Engine::drainFromLoop, nullptr); });
    }

    Recorder& recorder() { return recorder_; }
    UpdateQueue& queue() { return queue_; }

    kv_window* createWindow(unsigned flags, int left, int top, int right, int bottom,
                            int* errorCode) {
        if (!gtk_init_check(nullptr, nullptr)) {
            // No display to show a window on.
            recorder_.createWindow(flags, left, top, right, bottom, 1);
            if (errorCode != nullptr)
                *errorCode = 1;
            return nullptr;
        }
        recorder_.createWindow(flags, left, top, right, bottom, std::nullopt);
        auto web = std::make_unique<WebWindow>(left, top, right - left, bottom - top,
                                               (flags & KV_WINDOW_ENABLE_DEBUG) != 0);
        // Windows live until the process ends, as the launcher holds on to them.
        windows_.push_back(std::make_unique<Window>(std::move(web)));
        Window* window = windows_.back().get();
        window->web->onMessage([this, window](JSCValue* message) { received(*window, message); });
        window->web->onDestroyed([this] { recorder_.close(); });
        current_ = window;
        return reinterpret_cast<kv_window*>(window);
    }

    // The document element handles belong to: the newest window's, as in the headless
    // module. The launcher has one window.
    Document& document() { return current_->document; }
    Window* current() { return current_; }

    void loadHtml(Window& window, std::string_view html) {
        window.document.load(html);
        window.html.assign(html);
        window.loaded = false;
        pendingChanges_.clear(); // made to the page this one replaces
        // The page goes to the renderer once the loop runs: by then the launcher has
        // defined the page's functions, and the bridge is made with all of them, so the
        // page's script finds view.NAME even at its top level.
        if (!window.loadPending) {
            window.loadPending = true;
            g_idle_add_full(G_PRIORITY_HIGH, &Engine::loadFromLoop, &window, nullptr);
        }
    }

    void defineFunction(Window& window, const std::string& name, PageFunction function) {
        if (!window.functions.contains(name))
            window.functionOrder.push_back(name);
        window.functions[name] = function;
        if (window.loaded)
            window.web->runScript(defineScript(name));
    }

    void addClickHandler(Node& element, ClickHandler handler) {
        clickHandlers_[&element].push_back(handler);
        if (current_ != nullptr && current_->loaded) {
            if (auto path = pathOf(element))
                current_->web->runScript(controlScript(*path));
        }
    }

    // Applies one change to the mirror and sends it on to the page; false when the mirror
    // refuses it.
    bool update(Node& element, int kind, std::string_view name, std::string_view value,
                bool posted) {
        if (!document().apply(element, kind, name, value))
            return false;
        recorder_.update(element, kind, name, value, posted);
        auto path = pathOf(element);
        if (!path)
            return true; // not in the page (any more): the mirror is all there is
        std::string script = updateScript(*path, kind, name, value);
        if (!current_->loaded)
            pendingChanges_ += script;
        else if (posted)
            batch_ += script;
        else
            current_->web->runScript(std::move(script));
        return true;
    }

    static Engine& engine();

  private:
    static gboolean loadFromLoop(gpointer data) {
        auto& window = *static_cast<Window*>(data);
        window.loadPending = false;
        engine().startLoad(window);
        return G_SOURCE_REMOVE;
    }

    static gboolean drainFromLoop(gpointer) {
        engine().drain();
        return G_SOURCE_REMOVE;
    }

    void startLoad(Window& window) {
        window.token = randomToken();
        std::string script;
        if (Node* html = window.document.root())
            script = pageScriptOf(*html);
        std::string bridge = bridgeScript(window.token, window.functionOrder, script);
        if (Node* html = window.document.root()) {
            if (const std::string* icon = Document::attribute(*html, "window-icon")) {
                if (GdkPixbuf* pixbuf = iconFromDataUri(*icon)) {
                    window.web->setIcon(pixbuf);
                    g_object_unref(pixbuf);
                }
            }
        }
        window.web->load(window.html, bridge);
        window.loaded = true;
        // Changes made between load_html and now are in the mirror but not in the markup
        // the renderer gets: they follow as scripts, once the page is ready.
        replayChanges(window);
    }

    void replayChanges(Window& window) {
        Node* html = window.document.root();
        if (html == nullptr)
            return;
        std::string script;
        for (const auto& [node, handlers] : clickHandlers_) {
            if (auto path = pathOf(*node))
                script += controlScript(*path);
        }
        script += pendingChanges_;
        pendingChanges_.clear();
        window.web->runScript(std::move(script));
    }

    void drain() {
        queue_.drain([this](PostedItem& item) {
            if (auto* posted = std::get_if<PostedUpdate>(&item)) {
                if (current_ != nullptr)
                    update(*posted->element, posted->kind, posted->name, posted->value, true);
                return;
            }
            // A task may change the page itself: the changes posted before it go first.
            flushBatch();
            std::get<PostedTask>(item)();
        });
        flushBatch();
    }

    void flushBatch() {
        if (!batch_.empty() && current_ != nullptr)
            current_->web->runScript(std::exchange(batch_, {}));
    }

    void received(Window& window, JSCValue* message) {
        if (!jsc_value_is_object(message) || property(message, "token") != window.token)
            return; // not from the launcher's page (a frame inside it, or an old page)
        std::string kind = property(message, "kind");
        if (kind == "ready") {
            window.web->pageReady();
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
            recorder_.state("minimized");
            window.web->iconify();
        } else if (state == "1") {
            recorder_.state("shown");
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

        auto found = window.functions.find(name);
        if (found == window.functions.end()) {
            recorder_.callMissing(name, values);
            return;
        }
        kv_value result{KV_UNDEFINED, nullptr, 0};
        found->second.fn(found->second.context, values.data(), values.size(), &result);
        // The page has long gone on (the call is a message), so the result is only recorded.
        std::string text = result.text != nullptr ? std::string(result.text, result.length) : "";
        kv_value copy{result.type, text.data(), text.size()};
        recorder_.call(name, values, copy);
    }

    void click(Node& target) {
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

    Recorder recorder_;
    UpdateQueue queue_;
    std::vector<std::unique_ptr<Window>> windows_;
    Window* current_ = nullptr;
    std::unordered_map<Node*, std::vector<ClickHandler>> clickHandlers_;
    std::string batch_; // scripts of the posted changes of one drain
    // Scripts of the changes made after load_html and before the page went to the renderer.
    std::string pendingChanges_;
};

// Never destroyed: the launcher may end the process while other threads still post.
Engine& Engine::engine() {
    static Engine* instance = new Engine;
    return *instance;
}

Engine& engine() {
    return Engine::engine();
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
    engine().loadHtml(*windowOf(window), std::string_view(html, length));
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
    if (element == nullptr || engine().current() == nullptr)
        return 0;
    return engine().update(*nodeOf(element), kind, name != nullptr ? name : "", value, false) ? 1
                                                                                              : 0;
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
    engine().defineFunction(*windowOf(window), name, {fn, context});
    engine().recorder().defineFunction(name);
    return 1;
}

void show(kv_window* window) {
    if (window == nullptr)
        return;
    engine().recorder().show();
    windowOf(window)->web->show();
}

void run(kv_window* window) {
    if (window == nullptr)
        return;
    engine().recorder().run();
    windowOf(window)->web->runUntilClosed();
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
