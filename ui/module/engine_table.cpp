// The C table of engine_api.h: each entry checks what the launcher passed, turns handles
// back into the engine's objects and steps onto the module's engine.
#include "ui/module/engine_base.hpp"

#include <string>
#include <string_view>

namespace korvane::engine {
namespace {

// Never destroyed: the launcher may end the process while other threads still post.
EngineBase& engine() {
    static EngineBase* instance = makeEngine();
    return *instance;
}

EngineWindow& windowOf(kv_window* window) {
    return *reinterpret_cast<EngineWindow*>(window);
}

Node& nodeOf(kv_element* element) {
    return *Document::fromHandle(element);
}

kv_window* createWindow(unsigned flags, int left, int top, int right, int bottom, int* errorCode) {
    return engine().createWindow(flags, left, top, right, bottom, errorCode);
}

int loadHtml(kv_window* window, const char* html, size_t length, const char* baseUrl) {
    if (window == nullptr || (html == nullptr && length > 0))
        return 0;
    engine().loadHtml(windowOf(window), std::string_view(html, length), baseUrl);
    return 1;
}

kv_element* root(kv_window* window) {
    if (window == nullptr)
        return nullptr;
    return engine().root(windowOf(window));
}

size_t selectById(kv_element* root, const char* id, kv_element** first) {
    if (root == nullptr || id == nullptr)
        return 0;
    return engine().selectById(nodeOf(root), id, first);
}

void getValueText(kv_element* element, kv_text_sink sink, void* context) {
    if (element == nullptr || sink == nullptr)
        return;
    std::string text = engine().valueText(nodeOf(element));
    sink(context, text.data(), text.size());
}

int update(kv_element* element, int kind, const char* name, std::string_view value) {
    if (element == nullptr)
        return 0;
    return engine().update(nodeOf(element), kind, name != nullptr ? name : "", value, false) ? 1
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
    engine().onClick(nodeOf(element), {fn, context});
    return 1;
}

int defineFunction(kv_window* window, const char* name, kv_function_fn fn, void* context) {
    if (window == nullptr || name == nullptr || fn == nullptr)
        return 0;
    engine().defineFunction(windowOf(window), name, {fn, context});
    return 1;
}

void show(kv_window* window) {
    if (window != nullptr)
        engine().show(windowOf(window));
}

void run(kv_window* window) {
    if (window != nullptr)
        engine().run(windowOf(window));
}

void postUpdate(kv_element* element, int kind, const char* name, const char* value, size_t length) {
    if (element == nullptr || (value == nullptr && length > 0))
        return;
    engine().post(PostedUpdate{&nodeOf(element), kind, name != nullptr ? name : "",
                               std::string(value != nullptr ? value : "", length)});
}

void postTask(kv_task_fn fn, void* context) {
    if (fn != nullptr)
        engine().post(PostedTask([fn, context] { fn(context); }));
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

const KorvaneEngineApi* engineTable() {
    return &table;
}

} // namespace korvane::engine
