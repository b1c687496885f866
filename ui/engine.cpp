#include "ui/engine.hpp"

#include "platform/program_module.hpp"
#include "ui/engine_api.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::ui {
namespace {

constexpr unsigned mainWindowFlags = KV_WINDOW_TITLEBAR | KV_WINDOW_RESIZEABLE |
                                     KV_WINDOW_CONTROLS | KV_WINDOW_MAIN | KV_WINDOW_ENABLE_DEBUG;

bool complete(const KorvaneEngineApi& api) {
    return api.create_window != nullptr && api.load_html != nullptr && api.root != nullptr &&
           api.select_by_id != nullptr && api.get_value_text != nullptr &&
           api.set_value_text != nullptr && api.set_style != nullptr && api.set_html != nullptr &&
           api.set_attribute != nullptr && api.on_click != nullptr &&
           api.define_function != nullptr && api.show != nullptr && api.run != nullptr &&
           api.post_update != nullptr && api.post_task != nullptr;
}

struct LoadedEngine {
    const KorvaneEngineApi* api = nullptr;
    std::optional<std::string> unavailable; // why a module that is there declined
};

// The module's table, or no table when there is no usable module: the player is told the
// same either way, since the module is either there and ours or it is not, unless the
// module itself says why it cannot work here.
LoadedEngine loadEngine() {
    // Never closed: the window and every handle live until the process ends.
    ErrorOr<void*> module = openProgramModule(KORVANE_ENGINE_MODULE);
    if (!module)
        return {};
    auto entry =
        reinterpret_cast<KorvaneEngineApiEntry>(programModuleSymbol(*module, KORVANE_ENGINE_ENTRY));
    if (entry == nullptr)
        return {};
    const KorvaneEngineApi* api = entry();
    if (api == nullptr) {
        auto why = reinterpret_cast<KorvaneEngineUnavailableEntry>(
            programModuleSymbol(*module, KORVANE_ENGINE_UNAVAILABLE));
        const char* reason = why != nullptr ? why() : nullptr;
        if (reason != nullptr && *reason != '\0')
            return {nullptr, std::string(reason)};
        return {};
    }
    if (api->version != KORVANE_ENGINE_API_VERSION || !complete(*api))
        return {};
    return {api, std::nullopt};
}

// Opened by whichever engine call comes first, on whichever thread. Without a module every
// call is answered as if nothing were there: no window, no element, no effect.
const LoadedEngine& loaded() {
    static std::once_flag once;
    static LoadedEngine engine;
    std::call_once(once, [] { engine = loadEngine(); });
    return engine;
}

const KorvaneEngineApi* engine() {
    return loaded().api;
}

// Value::Type lists the kinds in the table's order, so a kind is its code.
static_assert(static_cast<int>(Value::Type::undefined) == KV_UNDEFINED &&
              static_cast<int>(Value::Type::null) == KV_NULL &&
              static_cast<int>(Value::Type::boolean) == KV_BOOL &&
              static_cast<int>(Value::Type::number) == KV_NUMBER &&
              static_cast<int>(Value::Type::string) == KV_STRING &&
              static_cast<int>(Value::Type::other) == KV_OTHER);

Value::Type typeOf(int type) {
    return type >= KV_UNDEFINED && type <= KV_OTHER ? static_cast<Value::Type>(type)
                                                    : Value::Type::other;
}

int typeCode(Value::Type type) {
    return static_cast<int>(type);
}

// Callbacks handed to the engine live until the process ends, as the engine may call
// them until then; they are never freed.
struct ClickHandler {
    std::function<void()> callback;

    static void invoke(void* context) { static_cast<ClickHandler*>(context)->callback(); }
};

struct PageFunctionHandler {
    PageFunction function;
    // The last result's text, which the engine reads after the call returns.
    std::string resultText;

    static void invoke(void* context, const kv_value* args, std::size_t count, kv_value* result) {
        auto* self = static_cast<PageFunctionHandler*>(context);
        std::vector<Value> values;
        values.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            Value value{typeOf(args[i].type), {}};
            if (args[i].text != nullptr)
                value.text.assign(args[i].text, args[i].length);
            values.push_back(std::move(value));
        }
        std::optional<Value> answer = self->function(values);
        if (!answer)
            return;
        self->resultText = std::move(answer->text);
        result->type = typeCode(answer->type);
        result->text = self->resultText.c_str();
        result->length = self->resultText.size();
    }
};

// A posted job is run once and then freed.
void runPostedJob(void* context) {
    auto* job = static_cast<std::function<void()>*>(context);
    (*job)();
    delete job;
}

} // namespace

bool engineAvailable() {
    return engine() != nullptr;
}

std::string engineMissingMessage() {
    std::string message = "Sciter engine not found, quiting";
    if (const std::optional<std::string>& reason = loaded().unavailable)
        message += ": " + *reason;
    return message;
}

ErrorOr<Window> createMainWindow() {
    const KorvaneEngineApi* api = engine();
    if (api == nullptr)
        return fail("Sciter engine not found");
    int errorCode = 0;
    kv_window* window = api->create_window(mainWindowFlags, 0, 0, 728, 624, &errorCode);
    if (window == nullptr)
        return fail("Sciter CreateWindow failed [" + std::to_string(errorCode) + "]");
    return Window(window);
}

bool loadPage(Window window, std::string_view html) {
    const KorvaneEngineApi* api = engine();
    return api != nullptr && api->load_html(window.handle(), html.data(), html.size(), "") == KV_OK;
}

std::optional<Element> rootElement(Window window) {
    const KorvaneEngineApi* api = engine();
    kv_element* root = api != nullptr ? api->root(window.handle()) : nullptr;
    if (root == nullptr)
        return std::nullopt;
    return Element(root);
}

std::optional<Element> findById(Element root, std::string_view id) {
    const KorvaneEngineApi* api = engine();
    if (api == nullptr)
        return std::nullopt;
    kv_element* first = nullptr;
    std::size_t matches = api->select_by_id(root.handle(), std::string(id).c_str(), &first);
    if (matches != 1 || first == nullptr)
        return std::nullopt;
    return Element(first);
}

std::string readValueText(Element element) {
    std::string text;
    const KorvaneEngineApi* api = engine();
    if (api == nullptr)
        return text;
    api->get_value_text(
        element.handle(),
        [](void* context, const char* data, std::size_t length) {
            static_cast<std::string*>(context)->assign(data, length);
        },
        &text);
    return text;
}

// Without a module there is nothing to call: the call has no effect.
template <typename Call> void withEngine(Call call) {
    if (const KorvaneEngineApi* api = engine())
        call(*api);
}

void setValueText(Element element, std::string_view text) {
    withEngine([&](auto& api) { api.set_value_text(element.handle(), text.data(), text.size()); });
}

void setStyle(Element element, std::string_view name, std::string_view value) {
    withEngine([&](auto& api) {
        api.set_style(element.handle(), std::string(name).c_str(), std::string(value).c_str());
    });
}

void replaceContent(Element element, std::string_view markup) {
    withEngine([&](auto& api) { api.set_html(element.handle(), markup.data(), markup.size()); });
}

void setAttribute(Element element, std::string_view name, std::string_view value) {
    withEngine([&](auto& api) {
        api.set_attribute(element.handle(), std::string(name).c_str(), std::string(value).c_str());
    });
}

void onClick(Element element, std::function<void()> callback) {
    withEngine([&](auto& api) {
        api.on_click(element.handle(), &ClickHandler::invoke,
                     new ClickHandler{std::move(callback)});
    });
}

void definePageFunction(Window window, std::string name, PageFunction function) {
    withEngine([&](auto& api) {
        api.define_function(window.handle(), name.c_str(), &PageFunctionHandler::invoke,
                            new PageFunctionHandler{std::move(function), {}});
    });
}

void showWindow(Window window) {
    withEngine([&](auto& api) { api.show(window.handle()); });
}

void runLoop(Window window) {
    withEngine([&](auto& api) { api.run(window.handle()); });
}

namespace {

// The posted kinds share one door; a null name is the table's "no name".
void post(Element element, int kind, const char* name, std::string_view value) {
    withEngine([&](auto& api) {
        api.post_update(element.handle(), kind, name, value.data(), value.size());
    });
}

} // namespace

void postStyle(Element element, std::string_view name, std::string_view value) {
    post(element, KV_SET_STYLE, std::string(name).c_str(), value);
}

void postContent(Element element, std::string_view markup) {
    post(element, KV_SET_HTML, nullptr, markup);
}

void postAttribute(Element element, std::string_view name, std::string_view value) {
    post(element, KV_SET_ATTRIBUTE, std::string(name).c_str(), value);
}

void postValueText(Element element, std::string_view text) {
    post(element, KV_SET_VALUE, nullptr, text);
}

void postToUi(std::function<void()> job) {
    withEngine([&](auto& api) {
        api.post_task(&runPostedJob, new std::function<void()>(std::move(job)));
    });
}

bool waitForPosted(std::chrono::milliseconds limit) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    // Shared with the job: it may run after this wait has given up.
    auto done = std::make_shared<Done>();
    postToUi([done] {
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->changed.notify_all();
    });
    std::unique_lock lock(done->mutex);
    return done->changed.wait_for(lock, limit, [&] { return done->done; });
}

} // namespace korvane::ui
