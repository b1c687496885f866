/*
 * Turns posted messages and a one-shot timer into calls of one function, on the thread that
 * created the hidden message-only window.
 */
#include "ui/webview2/message_window.hpp"

#include <utility>

namespace korvane::engine {
namespace {

constexpr UINT kWake = WM_APP + 1;
constexpr UINT_PTR kFrameTimer = 1;
constexpr const wchar_t* kClassName = L"KorvaneMessageWindow";

} // namespace

MessageWindow::MessageWindow(std::function<void()> onWake) : onWake_(std::move(onWake)) {
    // Runs once per process, because registering the same class name again would fail; later
    // objects reuse the result.
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &MessageWindow::procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        return ::RegisterClassExW(&windowClass) != 0;
    }();
    if (!registered)
        return;
    window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    // Messages sent during creation arrive before this, find a null pointer and get the default
    // handling.
    if (window_ != nullptr)
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageWindow::~MessageWindow() {
    if (window_ != nullptr)
        ::DestroyWindow(window_);
}

// False when there is no window or the post fails: no wake follows then.
bool MessageWindow::wake() const {
    return window_ != nullptr && ::PostMessageW(window_, kWake, 0, 0) != 0;
}

// Calling again before the timer fires replaces it, so one wake comes, timed from the later call.
void MessageWindow::wakeAfter(std::chrono::milliseconds delay) {
    if (window_ != nullptr)
        ::SetTimer(window_, kFrameTimer, static_cast<UINT>(delay.count()), nullptr);
}

LRESULT CALLBACK MessageWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<MessageWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && (message == kWake || (message == WM_TIMER && wParam == kFrameTimer))) {
        // Win32 timers repeat until killed; doing it before onWake_ lets the callback set a new
        // one.
        if (message == WM_TIMER)
            ::KillTimer(window, kFrameTimer);
        self->onWake_();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace korvane::engine
