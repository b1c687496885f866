// Shows a page file in the real window, without the launcher: the module beside this
// program is opened as the launcher opens it. What the page does comes out on standard
// output, one line each, so a script or a test can follow it.
//
//   korvane_window_driver PAGE.html [--function NAME]... [--click ID]... [--flood ID COUNT]
//
// --function makes view.NAME(...) print "call NAME" and the arguments as type:text.
// --click prints "click ID" on every click of the element.
// --flood posts COUNT width changes of the element from another thread, then a task that
// prints "flood done" once the loop has got through them.
#include "ui/engine_api.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const KorvaneEngineApi* api = nullptr;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

const char* typeName(int type) {
    switch (type) {
    case KV_UNDEFINED:
        return "undefined";
    case KV_NULL:
        return "null";
    case KV_BOOL:
        return "boolean";
    case KV_NUMBER:
        return "number";
    case KV_STRING:
        return "string";
    default:
        return "other";
    }
}

void pageCall(void* context, const kv_value* args, size_t count, kv_value*) {
    std::string line = "call " + *static_cast<std::string*>(context);
    for (size_t i = 0; i < count; ++i)
        line += std::string(" ") + typeName(args[i].type) + ":" +
                std::string(args[i].text, args[i].length);
    say(line);
}

void elementClicked(void* context) {
    say("click " + *static_cast<std::string*>(context));
}

// How long the UI loop kept posted tasks waiting while a flood went on: a pinger posts a
// task every 2 ms and each task notes how late it ran.
std::atomic<bool> flooding{false};
std::atomic<long long> worstDelayMicros{0};
std::chrono::steady_clock::time_point floodStart;

struct Ping {
    std::chrono::steady_clock::time_point posted;
};

void pinged(void* context) {
    std::unique_ptr<Ping> ping(static_cast<Ping*>(context));
    long long delay = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - ping->posted)
                          .count();
    long long worst = worstDelayMicros.load();
    while (delay > worst && !worstDelayMicros.compare_exchange_weak(worst, delay)) {
    }
}

void floodDone(void*) {
    flooding = false;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - floodStart);
    say("flood done");
    say("flood took " + std::to_string(took.count()) + " ms, worst loop delay " +
        std::to_string(worstDelayMicros.load() / 1000) + " ms");
}

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "korvane_window_driver: %s\n", message.c_str());
    std::exit(2);
}

std::string readPage(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        stop(std::string("cannot read ") + path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Opens the module beside this program, as the launcher does.
void loadModule() {
    auto module =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / KORVANE_ENGINE_MODULE;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        stop(::dlerror());
    auto entry = reinterpret_cast<KorvaneEngineApiEntry>(::dlsym(handle, KORVANE_ENGINE_ENTRY));
    if (entry == nullptr || (api = entry()) == nullptr ||
        api->version != KORVANE_ENGINE_API_VERSION)
        stop("the module has no usable entry point");
}

kv_window* openWindow(const std::string& html) {
    int error = 0;
    kv_window* window =
        api->create_window(KV_WINDOW_MAIN | KV_WINDOW_ENABLE_DEBUG, 0, 0, 728, 624, &error);
    if (window == nullptr)
        stop("no window, error " + std::to_string(error));
    if (api->load_html(window, html.data(), html.size(), nullptr) != KV_OK)
        stop("the page was refused");
    return window;
}

kv_element* elementById(kv_element* root, const std::string& id) {
    kv_element* element = nullptr;
    if (root == nullptr || api->select_by_id(root, id.c_str(), &element) == 0)
        stop("no element with id " + id);
    return element;
}

// Posts count width changes of element from this thread, with a pinger measuring the
// loop's delay meanwhile, then the task that reports.
void flood(kv_element* element, long count) {
    // Let the window come up first, so the figures are about the flood alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    floodStart = std::chrono::steady_clock::now();
    flooding = true;
    std::thread([] {
        while (flooding) {
            api->post_task(&pinged, new Ping{std::chrono::steady_clock::now()});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }).detach();
    for (long n = 1; n <= count; ++n) {
        std::string width = std::to_string(n * 100 / count) + "%";
        api->post_update(element, KV_SET_STYLE, "width", width.c_str(), width.size());
    }
    api->post_task(&floodDone, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        stop("usage: korvane_window_driver PAGE.html [--function NAME]... [--click ID]... "
             "[--flood ID COUNT]");
    const std::string html = readPage(argv[1]);
    loadModule();
    kv_window* window = openWindow(html);
    kv_element* root = api->root(window);

    // Kept until the process ends, as the callbacks' contexts.
    std::vector<std::unique_ptr<std::string>> names;
    std::vector<std::thread> floods;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if ((option == "--function" || option == "--click") && i + 1 < argc) {
            names.push_back(std::make_unique<std::string>(argv[++i]));
            if (option == "--function")
                api->define_function(window, names.back()->c_str(), &pageCall, names.back().get());
            else
                api->on_click(elementById(root, *names.back()), &elementClicked,
                              names.back().get());
        } else if (option == "--flood" && i + 2 < argc) {
            kv_element* element = elementById(root, argv[i + 1]);
            long count = std::strtol(argv[i + 2], nullptr, 10);
            i += 2;
            floods.emplace_back(flood, element, count);
        } else {
            stop("unknown option " + option);
        }
    }

    api->show(window);
    say("shown");
    api->run(window);
    say("closed");
    for (std::thread& thread : floods)
        thread.join();
    // WebKit's own threads may still run: end without unwinding under them.
    std::_Exit(0);
}
