#pragma once

#include "ui/module/engine_base.hpp"
#include "ui/module/page_script.hpp"
#include "ui/module/web_message.hpp"

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the window modules do alike: the page runs the bridge (page_script.hpp), every
// change goes to it as a small script, and what the page's script does comes back as the
// bridge's messages. A module names its window class and adds how the UI loop wakes.
//
// WebWindow has: load(html, userScript), runScript(script) (waits until pageReady),
// runScriptNow(script), pageReady(), pagePainted(), show() (also after a minimise),
// iconify(), close(), beginMoveFromPress() and runUntilClosed().
namespace korvane::engine {

template <typename WebWindow> struct BridgeWindow : EngineWindow {
    explicit BridgeWindow(std::unique_ptr<WebWindow> web) : web(std::move(web)) {}

    std::unique_ptr<WebWindow> web;
    bool loaded = false;      // the renderer has the page (the scripts may still wait)
    bool parsed = false;      // the bridge is in the page, waiting for its start
    bool startWanted = false; // the launcher has shown the window or runs the loop
    std::string token;        // carried by the page's messages; new with each page
};

template <typename WebWindow> class BridgeEngine : public EngineBase {
  protected:
    using Window = BridgeWindow<WebWindow>;

    // channel: the page's way to the engine (kWebKitChannel, kWebView2Channel).
    explicit BridgeEngine(std::string_view channel) : channel_(channel) {}

    static Window& own(EngineWindow& window) { return static_cast<Window&>(window); }

    // The engine's window over web: its closing and its first showing go to the record.
    std::unique_ptr<Window> windowFor(std::unique_ptr<WebWindow> web) {
        auto window = std::make_unique<Window>(std::move(web));
        window->web->onDestroyed([this] { recorder().close(); });
        window->web->onRevealed([this] { recorder().line("painted"); });
        return window;
    }

    // The page's window-icon (a data: URI), when it has one.
    static const std::string* pageIcon(const Window& window) {
        const Node* root = window.document.root();
        return root != nullptr ? Document::attribute(*root, "window-icon") : nullptr;
    }
    // The window changes go to: the newest, as the document is (see EngineBase::document).
    Window& currentWindow() { return own(*current()); }

    // The page goes to the renderer at once, so that it is parsed, laid out and its
    // pictures decoded while the launcher does its start-up work; its script waits for
    // the start (startPage), when the launcher has defined the page's functions.
    void loadPage(EngineWindow& engineWindow, std::string_view html) override {
        Window& window = own(engineWindow);
        window.token = randomToken();
        window.parsed = false;
        std::string script;
        if (Node* root = window.document.root())
            script = pageScriptOf(*root);
        window.web->load(std::string(html), bridgeScript(window.token, script, channel_));
        window.loaded = true;
        // Handlers added for a page this one replaced mark the same places in this one.
        for (const auto& [node, handlers] : clickHandlers()) {
            if (auto path = pathOf(*node))
                window.web->runScript(controlScript(*path));
        }
        if (window.startWanted)
            startPage(window);
    }

    // One of the bridge's messages from the window's page.
    void received(Window& window, const JsonValue& message) {
        if (message.memberText("token") != window.token)
            return; // not from the launcher's page (a frame inside it, or an old page)
        const std::string kind = message.memberText("kind");
        Node* root = window.document.root();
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
            if (auto path = pathFromJson(message.member("path")); path && root != nullptr)
                click(*elementAt(*root, *path));
        } else if (kind == "input") {
            if (auto path = pathFromJson(message.member("path")); path && root != nullptr) {
                Node* element = elementAt(*root, *path);
                // The player typed it: the mirror follows, the page already shows it.
                if (element->tag == "input" || element->tag == "textarea")
                    element->value = message.memberText("value");
            }
        } else if (kind == "caption") {
            window.web->beginMoveFromPress();
        } else if (kind == "state") {
            changeState(window, message.member("value"));
        } else if (kind == "close") {
            window.web->close();
        }
    }

  private:
    static std::string randomToken() {
        std::random_device device;
        std::string token;
        for (int i = 0; i < 4; ++i) {
            char part[9];
            std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
            token += part;
        }
        return token;
    }

    // The launcher is done setting the page up (it shows the window or runs the loop): the
    // page's script runs, with every function defined so far.
    void startPage(Window& window) {
        window.startWanted = true;
        if (window.parsed)
            window.web->runScriptNow(startScript(window.functionOrder));
    }

    void functionDefined(EngineWindow& engineWindow, const std::string& name) override {
        if (own(engineWindow).loaded)
            own(engineWindow).web->runScript(defineScript(name));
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

    // One script per drain, and drains come a frame apart at most.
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

    void changeState(Window& window, const JsonValue* state) {
        // The numbers of the bridge's View constants.
        const double value =
            state != nullptr && state->type == JsonValue::Type::number ? state->number : 0;
        if (value == 2) {
            recorder().state("minimized");
            window.web->iconify();
        } else if (value == 1) {
            recorder().state("shown");
            window.web->show();
        }
    }

    static int valueType(const std::string& type) {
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

    void call(Window& window, const JsonValue& message) {
        std::vector<std::string> texts;
        std::vector<int> types;
        if (const JsonValue* args = message.member("args");
            args != nullptr && args->type == JsonValue::Type::array) {
            for (const JsonValue& arg : args->items) {
                types.push_back(valueType(arg.memberText("type")));
                texts.push_back(arg.memberText("text"));
            }
        }
        std::vector<kv_value> values;
        for (std::size_t i = 0; i < texts.size(); ++i)
            values.push_back({types[i], texts[i].data(), texts[i].size()});
        EngineBase::call(window, message.memberText("name"), values);
    }

    std::string_view channel_;
    std::string batch_; // scripts of the posted changes of one drain
};

} // namespace korvane::engine
