#include "ui/module/engine_base.hpp"

#include <optional>
#include <utility>
#include <variant>

namespace korvane::engine {

EngineBase::EngineBase() {
    // Only called once construction is over: the first post comes through the table.
    queue_.setWakeHook([this] { wake(); });
}

kv_window* EngineBase::createWindow(unsigned flags, int left, int top, int right, int bottom,
                                    int* errorCode) {
    int error = windowError();
    std::unique_ptr<EngineWindow> made;
    if (error == 0) {
        made = newWindow(flags, left, top, right, bottom);
        // Made only when it came to it: the module says why not.
        if (made == nullptr && (error = windowError()) == 0)
            error = -1;
    }
    if (error != 0) {
        recorder_.createWindow(flags, left, top, right, bottom, error);
        if (errorCode != nullptr)
            *errorCode = error;
        return nullptr;
    }
    recorder_.createWindow(flags, left, top, right, bottom, std::nullopt);
    windows_.push_back(std::move(made));
    current_ = windows_.back().get();
    return reinterpret_cast<kv_window*>(current_);
}

void EngineBase::loadHtml(EngineWindow& window, std::string_view html, const char* baseUrl) {
    recorder_.loadHtml(html.size(), baseUrl);
    window.document.load(html);
    loadPage(window, html);
}

kv_element* EngineBase::root(EngineWindow& window) {
    recorder_.root();
    Node* html = window.document.root();
    return html != nullptr ? window.document.handle(*html) : nullptr;
}

std::size_t EngineBase::selectById(const Node& under, std::string_view id, kv_element** first) {
    std::vector<Node*> matches = Document::selectById(under, id);
    recorder_.select(id, matches.size());
    if (!matches.empty() && first != nullptr)
        *first = document().handle(*matches.front());
    return matches.size();
}

std::string EngineBase::valueText(const Node& element) {
    std::string text = Document::valueText(element);
    recorder_.getValue(element, text);
    return text;
}

bool EngineBase::update(Node& element, int kind, std::string_view name, std::string_view value,
                        bool posted) {
    if (current_ == nullptr || !document().apply(element, kind, name, value))
        return false;
    recorder_.update(element, kind, name, value, posted);
    applyUpdate(element, kind, name, value, posted);
    return true;
}

void EngineBase::onClick(Node& element, ClickHandler handler) {
    clickHandlers_[&element].push_back(handler);
    clickHandlerAdded(element);
    recorder_.onClick(element);
}

void EngineBase::defineFunction(EngineWindow& window, const std::string& name,
                                PageFunction function) {
    if (!window.functions.contains(name))
        window.functionOrder.push_back(name);
    window.functions[name] = function;
    functionDefined(window, name);
    recorder_.defineFunction(name);
}

void EngineBase::show(EngineWindow& window) {
    recorder_.show();
    showWindow(window);
}

void EngineBase::run(EngineWindow& window) {
    recorder_.run();
    runLoop(window);
}

EngineBase::Clock::duration EngineBase::untilFrame() const {
    Clock::duration since = Clock::now() - lastDrain_;
    return since >= kFrameInterval ? Clock::duration::zero() : kFrameInterval - since;
}

std::size_t EngineBase::applyPosted() {
    std::size_t count = queue_.drain([this](PostedItem& item) {
        if (auto* posted = std::get_if<PostedUpdate>(&item)) {
            update(*posted->element, posted->kind, posted->name, posted->value, true);
            return;
        }
        // A task may change the page itself: the changes posted before it go first.
        flushUpdates();
        std::get<PostedTask>(item)();
    });
    flushUpdates();
    if (count > 0)
        lastDrain_ = Clock::now();
    return count;
}

void EngineBase::click(Node& target) {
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

void EngineBase::call(EngineWindow& window, std::string_view name, std::span<const kv_value> args) {
    auto found = window.functions.find(std::string(name));
    if (found == window.functions.end()) {
        recorder_.callMissing(name, args);
        return;
    }
    kv_value result{KV_UNDEFINED, nullptr, 0};
    found->second.fn(found->second.context, args.data(), args.size(), &result);
    // The result text is only good until the next call into the launcher: copied at once.
    // Neither module hands it back (a window's page has long gone on, as its call is a
    // message), so it is only recorded.
    std::string text = result.text != nullptr ? std::string(result.text, result.length) : "";
    kv_value copy{result.type, text.data(), text.size()};
    recorder_.call(name, args, copy);
}

} // namespace korvane::engine
