// The window checks that need a real WebView2 Runtime, for a Windows machine: opens the
// module beside this program as the launcher does, drives a test page through the engine
// table and the mouse, and prints one line per check, "ok: ..." or "FAILED: ...", then
// "manual: ..." for what a person must look at. docs/windows.md lists what it covers.
//
//   korvane-window-check.exe        (the window takes the mouse for a few seconds)
#include "ui/engine_api.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A 728 x 624 page: see-through above y 400, a painted panel below; a caption body.
constexpr const char* kPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; width: 728px; height: 624px; background: transparent; overflow: hidden; }
#panel { position: absolute; left: 0; top: 400px; width: 728px; height: 224px; background: #345; }
button { position: absolute; width: 60px; height: 30px; }
#button { left: 80px; top: 500px; } #min { left: 600px; top: 420px; } #close { left: 660px; top: 420px; }
#out { position: absolute; left: 200px; top: 440px; color: white; }
#bar { position: absolute; left: 200px; top: 480px; height: 8px; width: 0; background: red; }
</style></head>
<body role="window-caption"><div id="panel"></div>
<button id="button">go</button><button id="min">_</button><button id="close">x</button>
<div id="out"></div><div id="bar"></div><input id="field" value="">
<script type="text/tiscript">
view.report('script ran: ' + typeof view + ' ' + typeof View.WINDOW_MINIMIZED + ' ' +
            typeof self.select);
view.report('origin: ' + location.origin);
new MutationObserver(() => view.report('out: ' + document.getElementById('out').innerHTML))
    .observe(document.getElementById('out'), {childList: true, subtree: true});
new MutationObserver(() => view.report('bar: ' + document.getElementById('bar').style.width))
    .observe(document.getElementById('bar'), {attributes: true});
self.select('#button').onClick = () => {
    view.report('button clicked');
    location.href = 'https://example.com/';
    window.open('https://example.com/');
    setTimeout(() => view.report('still here'), 1500);
};
self.select('#min').onClick = () => { view.state = View.WINDOW_MINIMIZED; };
self.select('#close').onClick = () => { view.close(); };
</script></body></html>)HTML";

// main sets api, window and root before the checker thread starts, so both threads read them
// without a lock; only the checker thread uses shown.
const KorvaneEngineApi* api = nullptr;
kv_window* window = nullptr;
kv_element* root = nullptr;
HWND shown = nullptr;

std::mutex mutex;
std::condition_variable changed;
std::deque<std::string> heard; // reports and clicks, in order

void say(const char* outcome, const std::string& what) {
    std::printf("%s: %s\n", outcome, what.c_str());
    std::fflush(stdout);
}

void check(bool passed, const std::string& what) {
    say(passed ? "ok" : "FAILED", what);
}

void hear(std::string line) {
    std::lock_guard lock(mutex);
    heard.push_back(std::move(line));
    changed.notify_all();
}

// Waits for a line that starts with prefix, and takes it; the others stay for later.
bool heardWithin(const std::string& prefix, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait, so a line heard earlier counts at once.
    // Erasing it keeps one report from satisfying two checks.
    return changed.wait_for(lock, limit, [&] {
        for (auto line = heard.begin(); line != heard.end(); ++line) {
            if (line->rfind(prefix, 0) == 0) {
                heard.erase(line);
                return true;
            }
        }
        return false;
    });
}

// Runs job on the UI thread and waits for it.
void onUiThread(std::function<void()> job) {
    // The engine gets only the address of this stack object, which holds because the function does
    // not return before finished is set. The wait has no limit, so call it from the checker thread
    // while the engine's loop runs.
    struct Call {
        std::function<void()> job;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    } call{std::move(job), {}, {}, false};
    api->post_task(
        [](void* context) {
            auto* pending = static_cast<Call*>(context);
            pending->job();
            // The job ran without the lock. Notifying under it keeps the waiter from returning,
            // and so from destroying call, before notify_all is done.
            std::lock_guard lock(pending->mutex);
            pending->finished = true;
            pending->done.notify_all();
        },
        &call);
    std::unique_lock lock(call.mutex);
    call.done.wait(lock, [&] { return call.finished; });
}

kv_element* element(const char* id) {
    kv_element* found = nullptr;
    return api->select_by_id(root, id, &found) == 1 ? found : nullptr;
}

// SendInput takes absolute positions as 0 to 65535 across the primary screen: at 1920 pixels wide,
// x = 960 becomes 960 * 65535 / 1919 = 32784. The move flag goes with every event, so a press
// lands at its own point, and flags of 0 only move.
void mouse(DWORD flags, int x, int y) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = x * 65535 / (::GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = y * 65535 / (::GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    ::SendInput(1, &input, sizeof input);
    std::this_thread::sleep_for(50ms); // a person's pace: the page sees each step
}

// A click at a point of the page.
void clickAt(int x, int y) {
    // Read anew for each click, because the drag moves the window. Its outer corner is taken as
    // the page's origin.
    RECT frame;
    ::GetWindowRect(shown, &frame);
    mouse(0, frame.left + x, frame.top + y);
    mouse(MOUSEEVENTF_LEFTDOWN, frame.left + x, frame.top + y);
    mouse(MOUSEEVENTF_LEFTUP, frame.left + x, frame.top + y);
}

// Tests about every 50 ms and once more after the limit, so a change during the last pause still
// counts. The condition may run many times.
bool until(std::function<bool()> condition, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
        if (condition())
            return true;
    }
    return condition();
}

// Runs beside main's thread, which is busy in the engine's loop. The order matters: shown must be
// found before a click can be aimed, and the click on close comes last because it ends the loop
// that onUiThread depends on.
void checks() {
    check(heardWithin("posted before the window", 20s),
          "a task posted before the window was made runs on the UI thread");
    // The three words are the page's typeof results for view, View.WINDOW_MINIMIZED and
    // self.select; another type in one place and the prefix does not match.
    check(heardWithin("script ran: object number function", 20s),
          "the page's script runs with view, View and self.select");
    // Plain http, so that the launcher page's http ad frame is not blocked as mixed content.
    check(heardWithin("origin: http://launcher.korvane.example", 5s),
          "the page has its own origin, http://launcher.korvane.example");
    check(until(
              [] {
                  return (shown = ::FindWindowW(L"KorvaneLauncherWindow", nullptr)) != nullptr &&
                         ::IsWindowVisible(shown);
              },
              20s),
          "the window comes on the screen once the page has painted");
    RECT box{};
    // ERROR also comes back for a window that has no region, and NULLREGION for an empty one; a
    // window that was not found fails the same way.
    const int kind = shown != nullptr ? ::GetWindowRgnBox(shown, &box) : ERROR;
    check(kind != ERROR && kind != NULLREGION && box.top >= 390 && box.bottom == 624,
          "the window's shape is the painted panel (box " + std::to_string(box.left) + "," +
              std::to_string(box.top) + " to " + std::to_string(box.right) + "," +
              std::to_string(box.bottom) + ")");

    // The page's observer reports the new innerHTML, so the line heard proves a change in the
    // document. The length, 10, leaves out the terminator.
    onUiThread([] { api->set_html(element("out"), "<b>set</b>", 10); });
    check(heardWithin("out: <b>set</b>", 5s), "set_html reaches the page");
    kv_element* bar = nullptr;
    onUiThread([&] { bar = element("bar"); });
    // Nothing waits between the posts, so the observer may see several changes at once and report
    // only the width it finds then. That is why only the final 500px is looked for.
    for (int i = 1; i <= 500; ++i) {
        const std::string width = std::to_string(i) + "px";
        api->post_update(bar, KV_SET_STYLE, "width", width.c_str(), width.size());
    }
    check(heardWithin("bar: 500px", 5s), "posted updates from another thread end on the last");
    std::string value;
    onUiThread([&] {
        api->set_value_text(element("field"), "abc", 3);
        api->get_value_text(
            element("field"),
            [](void* context, const char* text, size_t length) {
                static_cast<std::string*>(context)->assign(text, length);
            },
            &value);
    });
    check(value == "abc", "an input's value is set and read back");

    // The button's centre: 80 + 60 / 2 = 110 and 500 + 30 / 2 = 515. The points for min and close
    // are found alike.
    clickAt(110, 515);
    check(heardWithin("click button", 5s), "a click reaches the launcher's click handler");
    check(heardWithin("button clicked", 5s), "a click reaches the page's onClick");
    // A timer in the page sends this 1500 ms after the click. Had location.href taken effect, the
    // timer would have gone with the page.
    check(heardWithin("still here", 5s), "the page stays: its navigation is cancelled");
    say("manual", "the default browser has opened https://example.com/ (the page's "
                  "window.open); no second launcher window opened");

    RECT before;
    ::GetWindowRect(shown, &before);
    mouse(0, before.left + 400, before.top + 600);
    mouse(MOUSEEVENTF_LEFTDOWN, before.left + 400, before.top + 600);
    // Ten moves of 4 and 3 pixels add up to 40 and 30; the release repeats the last point and adds
    // nothing.
    for (int step = 1; step <= 10; ++step)
        mouse(0, before.left + 400 + step * 4, before.top + 600 + step * 3);
    mouse(MOUSEEVENTF_LEFTUP, before.left + 440, before.top + 630);
    RECT after;
    ::GetWindowRect(shown, &after);
    // Up to 5 pixels off either way passes: for 40, from 35 to 45.
    const auto roughly = [](LONG moved, LONG wanted) {
        return moved > wanted - 6 && moved < wanted + 6;
    };
    check(roughly(after.left - before.left, 40) && roughly(after.top - before.top, 30),
          "a drag on the page body moves the window (by " +
              std::to_string(after.left - before.left) + "," +
              std::to_string(after.top - before.top) + ")");

    clickAt(630, 435);
    // Minimising may lag behind the click, hence the polling. The restore that follows puts the
    // window back where the next clickAt can aim at it.
    check(until([] { return ::IsIconic(shown) != 0; }, 5s), "the page's minimise minimises");
    ::ShowWindow(shown, SW_RESTORE);
    say("manual", "right-clicking the page shows no menu; Ctrl+F, Ctrl+P, F5 and Alt+Left do "
                  "nothing; the see-through part shows the desktop and lets clicks through");
    std::this_thread::sleep_for(5s); // time for the manual look
    clickAt(690, 435);
}

void* symbol(HMODULE module, const char* name) {
    return module != nullptr ? reinterpret_cast<void*>(::GetProcAddress(module, name)) : nullptr;
}

} // namespace

// Returns 2 without an engine, 1 without a window, and 0 once the loop has ended, whatever the
// checks printed: the lines carry the results.
int main() {
    HMODULE module = ::LoadLibraryW(L"korvane-engine.dll");
    auto entry = reinterpret_cast<KorvaneEngineApiEntry>(symbol(module, KORVANE_ENGINE_ENTRY));
    api = entry != nullptr ? entry() : nullptr;
    if (api == nullptr) {
        // This entry can be absent too, or give null; the library's name is printed then.
        auto why = reinterpret_cast<KorvaneEngineUnavailableEntry>(
            symbol(module, KORVANE_ENGINE_UNAVAILABLE));
        say("FAILED", std::string("no window engine: ") +
                          (why != nullptr && why() != nullptr ? why() : "korvane-engine.dll"));
        return 2;
    }
    // Posted before there is a window or a loop to run it.
    api->post_task([](void*) { hear("posted before the window"); }, nullptr);
    int error = 0;
    window = api->create_window(0x296, 0, 0, 728, 624, &error);
    check(window != nullptr, "create_window (error " + std::to_string(error) + ")");
    if (window == nullptr)
        return 1;
    check(api->load_html(window, kPage, std::char_traits<char>::length(kPage), "") == KV_OK,
          "load_html");
    root = api->root(window);
    check(root != nullptr && element("button") != nullptr, "root and select_by_id");
    api->on_click(
        element("button"), [](void*) { hear("click button"); }, nullptr);
    // Receives the page's view.report calls. Only the first argument is read, by its length, and a
    // call without arguments is ignored.
    api->define_function(
        window, "report",
        [](void*, const kv_value* args, size_t count, kv_value*) {
            if (count > 0)
                hear(std::string(args[0].text, args[0].length));
        },
        nullptr);
    api->show(window);
    std::thread checker(checks);
    api->run(window);
    check(true, "the page's close ends the loop");
    // The checker may still be pausing after its last mouse event; destroying a thread that was
    // not joined would call std::terminate.
    checker.join();
    return 0;
}
