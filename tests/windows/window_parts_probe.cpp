// Asks the parts of the Windows window that need no WebView2 Runtime, one question per run,
// and prints what they answered, for tests/windows_test.cpp under Wine:
//   region PICTURE [W H]     the window's shape cut from a picture, scaled to W x H (the
//                            picture's size by default): "W H", then one row of "1" (in
//                            the shape) and "0" per pixel row
//   posting THREADS COUNT    THREADS threads post COUNT tasks each through the module's
//                            queue and its message-only window; what the UI thread saw
//   timer                    the message-only window's frame timer, asked twice
//   icon ICONFILE            the window's icon from an icon file: "W H" of the picture
#include "ui/module/update_queue.hpp"
#include "ui/webview2/message_window.hpp"
#include "ui/webview2/window_icon.hpp"
#include "ui/webview2/window_region.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace korvane::engine;

int region(const char* file, int width, int height) {
    // As on the launcher's UI thread, where the window is made.
    if (FAILED(::OleInitialize(nullptr))) {
        std::printf("error: no apartment\n");
        return 1;
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    auto picture = decodePicture(bytes);
    if (!picture) {
        std::printf("error: %s\n", picture.error().message.c_str());
        return 1;
    }
    if (width == 0) {
        width = picture->width;
        height = picture->height;
    }
    HRGN shape = regionOf(*picture, width, height);
    if (shape == nullptr) {
        std::printf("error: no region\n");
        return 1;
    }
    std::printf("%d %d\n", width, height);
    std::string row;
    for (int y = 0; y < height; ++y) {
        row.clear();
        for (int x = 0; x < width; ++x)
            row += ::PtInRegion(shape, x, y) ? '1' : '0';
        std::printf("%s\n", row.c_str());
    }
    ::DeleteObject(shape);
    return 0;
}

int posting(int threads, int count) {
    const DWORD uiThread = ::GetCurrentThreadId();
    UpdateQueue queue;
    std::vector<int> next(threads, 0);
    int received = 0;
    int wakes = 0;
    bool ordered = true;
    bool onUiThread = true;
    const int expected = threads * count;
    MessageWindow door([&] {
        ++wakes;
        queue.drain([](PostedItem& item) { std::get<PostedTask>(item)(); });
    });
    if (!door.valid()) {
        std::printf("error: no message-only window (%lu)\n", ::GetLastError());
        return 1;
    }
    queue.setWakeHook([&] { door.wake(); });

    std::vector<std::thread> posters;
    for (int poster = 0; poster < threads; ++poster) {
        posters.emplace_back([&, poster] {
            for (int i = 0; i < count; ++i) {
                queue.post(PostedTask([&, poster, i] {
                    onUiThread = onUiThread && ::GetCurrentThreadId() == uiThread;
                    ordered = ordered && next[poster] == i;
                    next[poster] = i + 1;
                    ++received;
                }));
            }
        });
    }
    // Bounded: a thread timer ends the wait if the posts never all arrive.
    const UINT_PTR limit = ::SetTimer(nullptr, 0, 30000, nullptr);
    MSG message;
    while (received<expected&& ::GetMessageW(&message, nullptr, 0, 0)> 0) {
        if (message.hwnd == nullptr && message.message == WM_TIMER && message.wParam == limit)
            break;
        ::DispatchMessageW(&message);
    }
    ::KillTimer(nullptr, limit);
    for (auto& poster : posters)
        poster.join();
    std::printf("received %d of %d\n", received, expected);
    std::printf("%s\n", ordered ? "each thread's tasks in order" : "out of order");
    std::printf("%s\n", onUiThread ? "all on the UI thread" : "some on another thread");
    std::printf("wakes %s the tasks\n", wakes <= expected ? "at most" : "more than");
    return 0;
}

// The frame timer: asked twice, the later time holds, and it wakes once.
int timer() {
    int wakes = 0;
    MessageWindow door([&] { ++wakes; });
    door.wakeAfter(std::chrono::milliseconds(5000));
    door.wakeAfter(std::chrono::milliseconds(20));
    // Bounded: the first wake, or 10 s; then 300 ms more for a second one that must not come.
    UINT_PTR limit = ::SetTimer(nullptr, 0, 10000, nullptr);
    MSG message;
    bool quiet = false;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == WM_TIMER && message.wParam == limit) {
            if (wakes == 0 || quiet)
                break;
            ::KillTimer(nullptr, limit);
            limit = ::SetTimer(nullptr, 0, 300, nullptr);
            quiet = true;
            continue;
        }
        ::DispatchMessageW(&message);
        if (wakes == 1 && !quiet) {
            ::KillTimer(nullptr, limit);
            limit = ::SetTimer(nullptr, 0, 300, nullptr);
            quiet = true;
        }
    }
    ::KillTimer(nullptr, limit);
    std::printf("woke %d time%s\n", wakes, wakes == 1 ? "" : "s");
    return 0;
}

int icon(const char* file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::printf("error: cannot read %s\n", file);
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HICON made = iconFromIconFile(bytes);
    ICONINFO info{};
    BITMAP picture{};
    if (made == nullptr || !::GetIconInfo(made, &info) ||
        ::GetObjectW(info.hbmColor, sizeof picture, &picture) == 0) {
        std::printf("no icon\n");
        return 0;
    }
    std::printf("%ld %ld\n", picture.bmWidth, picture.bmHeight);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Line feeds as they are: the tests compare the output byte for byte.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    const std::string question = argc > 1 ? argv[1] : "";
    if (question == "region" && argc == 3)
        return region(argv[2], 0, 0);
    if (question == "region" && argc == 5)
        return region(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (question == "posting" && argc == 4)
        return posting(std::atoi(argv[2]), std::atoi(argv[3]));
    if (question == "timer" && argc == 2)
        return timer();
    if (question == "icon" && argc == 3)
        return icon(argv[2]);
    std::fprintf(stderr,
                 "usage: %s region PICTURE [W H] | posting THREADS COUNT | timer | icon ICONFILE\n",
                 argv[0]);
    return 2;
}
