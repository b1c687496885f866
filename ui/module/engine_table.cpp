// The C table of engine_api.h: each entry checks what the launcher passed, turns handles
// back into the engine's objects and steps onto the module's engine. Nothing C++ crosses
// the boundary: every entry runs its call inside one catch, so a module built by one
// toolchain never throws into a launcher built by another.
#include "ui/module/engine_base.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::engine {
namespace {

// Never destroyed: the launcher may end the process while other threads still post.
EngineBase& engine() {
    // Made on first use; threads that arrive together wait for one instance. If makeEngine throws,
    // the static stays unset and the next call tries again, so engine() is called inside guarded.
    static EngineBase* instance = makeEngine();
    return *instance;
}

// Undoes the cast in EngineBase::createWindow, which starts from an EngineWindow pointer, so this
// must name that same type and not a module's derived window.
EngineWindow& windowOf(kv_window* window) {
    return *reinterpret_cast<EngineWindow*>(window);
}

// Dereferences at once, so every entry turns a null element away first. An old handle still leads
// to a live node, because handed-out nodes are kept when the tree drops them.
Node& nodeOf(kv_element* element) {
    return *Document::fromHandle(element);
}

// Runs one call, turning whatever it throws into fallback.
template <typename Result, typename Call> Result guarded(Result fallback, Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        return fallback;
    }
}

template <typename Call> kv_result guarded(Call&& call) noexcept {
    return guarded(KV_ENGINE_ERROR, std::forward<Call>(call));
}

// Checked at the boundary because a posted update has no other way to report a bad kind:
// applyPosted ignores what EngineBase::update returns.
bool knownKind(int kind) {
    return kind == KV_SET_STYLE || kind == KV_SET_HTML || kind == KV_SET_ATTRIBUTE ||
           kind == KV_SET_VALUE;
}

// Style and attribute updates need a name; the others do not use it.
kv_result checkUpdate(kv_element* element, int kind, const char* name, const char* value,
                      size_t length) noexcept {
    if (element == nullptr)
        return KV_NULL_ARGUMENT;
    // A null value with length 0 passes as empty text; a null value with length 5 is refused.
    if (!knownKind(kind) || (value == nullptr && length > 0))
        return KV_BAD_ARGUMENT;
    if (kind == KV_SET_STYLE || kind == KV_SET_ATTRIBUTE) {
        if (name == nullptr)
            return KV_NULL_ARGUMENT;
        if (*name == '\0')
            return KV_BAD_ARGUMENT;
    }
    return KV_OK;
}

std::string_view textOf(const char* text, size_t length) {
    return text != nullptr ? std::string_view(text, length) : std::string_view();
}

// The name may be null for the kinds that ignore it, and a string_view must not be built from
// null. For style and attribute kinds it relies on checkUpdate having passed.
std::string_view nameFor(int kind, const char* name) {
    return kind == KV_SET_STYLE || kind == KV_SET_ATTRIBUTE ? std::string_view(name)
                                                            : std::string_view();
}

kv_result update(kv_element* element, int kind, const char* name, const char* value,
                 size_t length) noexcept {
    if (kv_result checked = checkUpdate(element, kind, name, value, length); checked != KV_OK)
        return checked;
    // KV_REFUSED means the mirror turned the change down or no window exists yet; an exception
    // gives KV_ENGINE_ERROR instead.
    return guarded([&] {
        return engine().update(nodeOf(element), kind, nameFor(kind, name), textOf(value, length),
                               false)
                   ? KV_OK
                   : KV_REFUSED;
    });
}

kv_window* createWindow(unsigned flags, int left, int top, int right, int bottom,
                        int* errorCode) noexcept {
    // Kept locally so that a failure without a code can be told apart. If windowError() gives 3
    // the caller sees 3; if newWindow throws, error is still 0 and the caller sees -1. On success
    // *errorCode is left untouched.
    int error = 0;
    kv_window* window = guarded<kv_window*>(
        nullptr, [&] { return engine().createWindow(flags, left, top, right, bottom, &error); });
    if (window == nullptr && errorCode != nullptr)
        *errorCode = error != 0 ? error : -1;
    return window;
}

kv_result loadHtml(kv_window* window, const char* html, size_t length,
                   const char* baseUrl) noexcept {
    if (window == nullptr)
        return KV_NULL_ARGUMENT;
    if (html == nullptr && length > 0)
        return KV_BAD_ARGUMENT;
    return guarded([&] {
        engine().loadHtml(windowOf(window), textOf(html, length), baseUrl);
        return KV_OK;
    });
}

kv_element* root(kv_window* window) noexcept {
    if (window == nullptr)
        return nullptr;
    return guarded<kv_element*>(nullptr, [&] { return engine().root(windowOf(window)); });
}

size_t selectById(kv_element* root, const char* id, kv_element** first) noexcept {
    if (root == nullptr || id == nullptr)
        return 0;
    // Zero stands for no match and for a failure alike, and *first is written only when there is a
    // match, so the caller must look at the count before using it.
    return guarded<size_t>(0, [&] { return engine().selectById(nodeOf(root), id, first); });
}

kv_result getValueText(kv_element* element, kv_text_sink sink, void* context) noexcept {
    if (element == nullptr || sink == nullptr)
        return KV_NULL_ARGUMENT;
    return guarded([&] {
        // The text lives only until this lambda returns, so the sink has to copy what it wants to
        // keep.
        std::string text = engine().valueText(nodeOf(element));
        sink(context, text.data(), text.size());
        return KV_OK;
    });
}

kv_result setValueText(kv_element* element, const char* text, size_t length) noexcept {
    return update(element, KV_SET_VALUE, nullptr, text, length);
}

kv_result setStyle(kv_element* element, const char* name, const char* value) noexcept {
    // A null value has length 0 and so goes on as empty text, the form in which Document::setStyle
    // removes the property.
    return update(element, KV_SET_STYLE, name, value, value != nullptr ? std::strlen(value) : 0);
}

kv_result setHtml(kv_element* element, const char* markup, size_t length) noexcept {
    return update(element, KV_SET_HTML, nullptr, markup, length);
}

kv_result setAttribute(kv_element* element, const char* name, const char* value) noexcept {
    return update(element, KV_SET_ATTRIBUTE, name, value,
                  value != nullptr ? std::strlen(value) : 0);
}

kv_result onClick(kv_element* element, kv_click_fn fn, void* context) noexcept {
    if (element == nullptr || fn == nullptr)
        return KV_NULL_ARGUMENT;
    // Handlers add up: registering the same fn and context twice runs it twice per click. The
    // context is kept as a bare pointer and must stay valid while clicks can arrive.
    return guarded([&] {
        engine().onClick(nodeOf(element), {fn, context});
        return KV_OK;
    });
}

kv_result defineFunction(kv_window* window, const char* name, kv_function_fn fn,
                         void* context) noexcept {
    if (window == nullptr || name == nullptr || fn == nullptr)
        return KV_NULL_ARGUMENT;
    if (*name == '\0')
        return KV_BAD_ARGUMENT;
    // Defining a name again replaces its function but keeps its first place in functionOrder.
    return guarded([&] {
        engine().defineFunction(windowOf(window), name, {fn, context});
        return KV_OK;
    });
}

// show and run: a call on the window alone.
template <auto Operation> kv_result onWindow(kv_window* window) noexcept {
    if (window == nullptr)
        return KV_NULL_ARGUMENT;
    // For run, the guard spans the whole UI loop: an exception that escapes the loop ends it and
    // comes back as KV_ENGINE_ERROR.
    return guarded([&] {
        (engine().*Operation)(windowOf(window));
        return KV_OK;
    });
}

kv_result postUpdate(kv_element* element, int kind, const char* name, const char* value,
                     size_t length) noexcept {
    if (kv_result checked = checkUpdate(element, kind, name, value, length); checked != KV_OK)
        return checked;
    // KV_OK here means queued, not applied. Name and value are copied because the caller's buffers
    // may be gone by the time the UI thread drains the queue; the element can stay a pointer, as
    // its handle keeps the node alive.
    return guarded([&] {
        engine().post(PostedUpdate{&nodeOf(element), kind, std::string(nameFor(kind, name)),
                                   std::string(textOf(value, length))});
        return KV_OK;
    });
}

kv_result postTask(kv_task_fn fn, void* context) noexcept {
    if (fn == nullptr)
        return KV_NULL_ARGUMENT;
    return guarded([&] {
        // Only the two pointers are stored, so whatever context points to must last until the task
        // has run.
        engine().post(PostedTask([fn, context] { fn(context); }));
        return KV_OK;
    });
}

// Filled by position, so the order must match the fields of KorvaneEngineApi. Several neighbours
// share a signature, such as setStyle and setAttribute or show and run, and a swap of these would
// compile unnoticed.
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
    &onWindow<&EngineBase::show>,
    &onWindow<&EngineBase::run>,
    &postUpdate,
    &postTask,
};

} // namespace

// Handing out the table does not make the engine; that waits for the first entry that gets past
// its argument checks.
const KorvaneEngineApi* engineTable() {
    return &table;
}

} // namespace korvane::engine
