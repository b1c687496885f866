// A small program on ui/engine.hpp for the tests: it opens the engine module next to it
// the way the launcher does and drives a little page through every part of the interface.
//   korvane_engine_probe create      creates the main window and says how that went
//   korvane_engine_probe post-first  the same, with a post from another thread as the
//                                    first engine call
//   korvane_engine_probe page        loads a page, wires it up and runs the UI loop
#include "platform/log.hpp"
#include "platform/message_box.hpp"
#include "ui/engine.hpp"

#include <cstdio>
#include <string>
#include <thread>

using namespace korvane;

namespace {

constexpr std::string_view page = R"(<!DOCTYPE html>
<html><body>
<input id="folder" value="C:/pack_2">
<div id="bar" style="width: 0%"></div>
<p id="twice">a</p><p id="twice">b</p>
<span id="label">waiting</span>
<button id="go"><b id="goText">Install</b></button>
</body></html>)";

int runPage(ui::Window window) {
    if (!ui::loadPage(window, page)) {
        std::puts("load failed");
        return 4;
    }
    std::optional<ui::Element> root = ui::rootElement(window);
    if (!root) {
        std::puts("no root");
        return 4;
    }
    std::optional<ui::Element> folder = ui::findById(*root, "folder");
    std::optional<ui::Element> bar = ui::findById(*root, "bar");
    std::optional<ui::Element> label = ui::findById(*root, "label");
    std::optional<ui::Element> go = ui::findById(*root, "go");
    if (!folder || !bar || !label || !go) {
        std::puts("element missing");
        return 4;
    }
    bool twice = ui::findById(*root, "twice").has_value();
    bool missing = ui::findById(*root, "nowhere").has_value();
    std::printf("twice=%s missing=%s\n", twice ? "found" : "none", missing ? "found" : "none");
    std::printf("folder=%s\n", ui::readValueText(*folder).c_str());

    ui::onClick(*go, [folder = *folder, bar = *bar, label = *label, go = *go] {
        ui::setValueText(folder, "D:/games");
        std::printf("clicked folder=%s\n", ui::readValueText(folder).c_str());
        std::fflush(stdout);
        // A worker reports progress the way a download does, then hands the end back.
        std::thread([bar, label, go] {
            for (int percent = 0; percent < 100; ++percent)
                ui::postStyle(bar, "width", std::to_string(percent) + "%");
            ui::postContent(label, "<b>done</b>");
            ui::postToUi([go] { ui::setAttribute(go, "disabled", "disabled"); });
        }).detach();
    });
    ui::definePageFunction(window, "echo",
                           [](std::span<const ui::Value> args) -> std::optional<ui::Value> {
                               if (args.empty())
                                   return std::nullopt;
                               return args.front();
                           });
    ui::definePageFunction(window, "describe", [](std::span<const ui::Value> args) {
        std::string text;
        for (const ui::Value& arg : args)
            text += std::to_string(static_cast<int>(arg.type)) + ":" + arg.text + ";";
        return std::optional<ui::Value>(ui::Value{ui::Value::Type::string, text});
    });
    ui::showWindow(window);
    ui::runLoop(window);
    std::puts("loop ended");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "create";
    if (mode == "post-first")
        std::thread([] { ui::postToUi([] {}); }).join();
    // As the launcher does: no module, no window to say anything in.
    if (!ui::engineAvailable()) {
        showErrorBox("Error", ui::engineMissingMessage());
        exitNow(-1);
    }
    ErrorOr<ui::Window> window = ui::createMainWindow();
    if (!window) {
        std::printf("%s\n", window.error().message.c_str());
        return 3;
    }
    if (mode == "page")
        return runPage(*window);
    std::puts("created");
    return 0;
}
