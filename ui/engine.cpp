#include "ui/engine.hpp"

#include "platform/log.hpp"
#include "platform/message_box.hpp"
#include "ui/engine_api.h"

#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace korvane::ui {
namespace {

constexpr unsigned mainWindowFlags = KV_WINDOW_TITLEBAR | KV_WINDOW_RESIZEABLE |
                                     KV_WINDOW_CONTROLS | KV_WINDOW_MAIN | KV_WINDOW_ENABLE_DEBUG;

[[noreturn]] void engineMissing() {
    // The player gets the one message whatever went wrong; the module is either there and
    // ours or it is not.
    showErrorBox("Error", "Sciter engine not found, quiting");
    exitNow(-1);
}

bool complete(const KorvaneEngineApi& api) {
    return api.create_window != nullptr && api.load_html != nullptr && api.root != nullptr &&
           api.select_by_id != nullptr && api.get_value_text != nullptr &&
           api.set_value_text != nullptr && api.set_style != nullptr && api.set_html != nullptr &&
           api.set_attribute != nullptr && api.on_click != nullptr &&
           api.define_function != nullptr && api.show != nullptr && api.run != nullptr &&
           api.post_update != nullptr && api.post_task != nullptr;
}

const KorvaneEngineApi* loadEngine() {
    // The module is looked for next to the executable, not on the library path: the
    // launcher and its module ship together as one folder.
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        engineMissing();
    std::string modulePath = (self.parent_path() / KORVANE_ENGINE_MODULE).string();
    // Never closed: the window and every handle live until the process ends.
    void* module = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        engineMissing();
    auto entry = reinterpret_cast<KorvaneEngineApiEntry>(::dlsym(module, KORVANE_ENGINE_ENTRY));
    if (entry == nullptr)
        engineMissing();
    const KorvaneEngineApi* api = entry();
    if (api == nullptr || api->version != KORVANE_ENGINE_API_VERSION || !complete(*api))
        engineMissing();
    return api;
}

// Opened by whichever engine call comes first, on whichever thread.
const KorvaneEngineApi& engine() {
    static std::once_flag once;
    static const KorvaneEngineApi* api = nullptr;
    std::call_once(once, [] { api = loadEngine(); });
    return *api;
}

Value::Type typeOf(int type) {
    switch (type) {
    case KV_UNDEFINED:
        return Value::Type::undefined;
    case KV_NULL:
        return Value::Type::null;
    case KV_BOOL:
        return Value::Type::boolean;
    case KV_NUMBER:
        return Value::Type::number;
    case KV_STRING:
        return Value::Type::string;
    default:
        return Value::Type::other;
    }
}

int typeCode(Value::Type type) {
    switch (type) {
    case Value::Type::undefined:
        return KV_UNDEFINED;
    case Value::Type::null:
        return KV_NULL;
    case Value::Type::boolean:
        return KV_BOOL;
    case Value::Type::number:
        return KV_NUMBER;
    case Value::Type::string:
        return KV_STRING;
    case Value::Type::other:
        return KV_OTHER;
    }
    return KV_OTHER;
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

ErrorOr<Window> createMainWindow() {
    int errorCode = 0;
    kv_window* window = engine().create_window(mainWindowFlags, 0, 0, 728, 624, &errorCode);
    if (window == nullptr)
        return fail("Sciter CreateWindow failed [" + std::to_string(errorCode) + "]");
    return Window(window);
}

bool loadPage(Window window, std::string_view html) {
    return engine().load_html(window.handle(), html.data(), html.size(), "") == KV_OK;
}

std::optional<Element> rootElement(Window window) {
    kv_element* root = engine().root(window.handle());
    if (root == nullptr)
        return std::nullopt;
    return Element(root);
}

std::optional<Element> findById(Element root, std::string_view id) {
    kv_element* first = nullptr;
    std::size_t matches = engine().select_by_id(root.handle(), std::string(id).c_str(), &first);
    if (matches != 1 || first == nullptr)
        return std::nullopt;
    return Element(first);
}

std::string readValueText(Element element) {
    std::string text;
    engine().get_value_text(
        element.handle(),
        [](void* context, const char* data, std::size_t length) {
            static_cast<std::string*>(context)->assign(data, length);
        },
        &text);
    return text;
}

void setValueText(Element element, std::string_view text) {
    engine().set_value_text(element.handle(), text.data(), text.size());
}

void setStyle(Element element, std::string_view name, std::string_view value) {
    engine().set_style(element.handle(), std::string(name).c_str(), std::string(value).c_str());
}

void replaceContent(Element element, std::string_view markup) {
    engine().set_html(element.handle(), markup.data(), markup.size());
}

void setAttribute(Element element, std::string_view name, std::string_view value) {
    engine().set_attribute(element.handle(), std::string(name).c_str(), std::string(value).c_str());
}

void onClick(Element element, std::function<void()> callback) {
    auto* handler = new ClickHandler{std::move(callback)};
    engine().on_click(element.handle(), &ClickHandler::invoke, handler);
}

void definePageFunction(Window window, std::string name, PageFunction function) {
    auto* handler = new PageFunctionHandler{std::move(function), {}};
    engine().define_function(window.handle(), name.c_str(), &PageFunctionHandler::invoke, handler);
}

void showWindow(Window window) {
    engine().show(window.handle());
}

void runLoop(Window window) {
    engine().run(window.handle());
}

void postStyle(Element element, std::string_view name, std::string_view value) {
    engine().post_update(element.handle(), KV_SET_STYLE, std::string(name).c_str(), value.data(),
                         value.size());
}

void postContent(Element element, std::string_view markup) {
    engine().post_update(element.handle(), KV_SET_HTML, nullptr, markup.data(), markup.size());
}

void postAttribute(Element element, std::string_view name, std::string_view value) {
    engine().post_update(element.handle(), KV_SET_ATTRIBUTE, std::string(name).c_str(),
                         value.data(), value.size());
}

void postValueText(Element element, std::string_view text) {
    engine().post_update(element.handle(), KV_SET_VALUE, nullptr, text.data(), text.size());
}

void postToUi(std::function<void()> job) {
    engine().post_task(&runPostedJob, new std::function<void()>(std::move(job)));
}

} // namespace korvane::ui
