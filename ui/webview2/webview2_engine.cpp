// The WebView2 engine module: the launcher's window on Windows. The mirror document
// answers the launcher's reads at once; every change goes to the mirror and, as a small
// script, to the rendered page. What the page's script does comes back as web messages.
#include "ui/module/bridge_engine.hpp"
#include "ui/module/data_uri.hpp"
#include "ui/webview2/message_window.hpp"
#include "ui/webview2/runtime.hpp"
#include "ui/webview2/web_view_window.hpp"
#include "ui/webview2/window_icon.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace korvane::engine {
namespace {

class WebView2Engine final : public BridgeEngine<WebViewWindow> {
  public:
    WebView2Engine() : BridgeEngine(kWebView2Channel) {}

  private:
    // The UI thread's apartment and its door are made with the first window, on the
    // thread that makes it: the launcher's UI thread.
    int windowError() override {
        if (lastError_ != 0)
            return std::exchange(lastError_, 0); // the last window's, which failed
        if (!webView2Runtime())
            return 1;
        if (!apartment_) {
            // WebView2 needs a single-threaded apartment on its thread.
            const HRESULT result = ::OleInitialize(nullptr);
            if (FAILED(result))
                return static_cast<int>(result);
            apartment_ = true;
        }
        if (!door_) {
            door_ = std::make_unique<MessageWindow>([this] { drainOnFrame(); });
            if (!door_->valid()) {
                door_.reset(); // asked again with the next window
                return static_cast<int>(::GetLastError());
            }
            // A task posted before there was a door woke nothing, and the queue wakes only
            // when it stops being empty: the door is opened for it now.
            openDoor_.store(door_.get());
            if (postedWaiting())
                door_->wake();
        }
        return 0;
    }

    std::unique_ptr<EngineWindow> newWindow(unsigned flags, int left, int top, int right,
                                            int bottom) override {
        int error = 0;
        auto web = WebViewWindow::create(*webView2Runtime(), left, top, right - left, bottom - top,
                                         (flags & KV_WINDOW_ENABLE_DEBUG) != 0, &error);
        if (!web) {
            lastError_ = error != 0 ? error : -1;
            return nullptr;
        }
        auto window = windowFor(std::move(web));
        Window* made = window.get();
        made->web->onMessage([this, made](const JsonValue& message) { received(*made, message); });
        return window;
    }

    void loadPage(EngineWindow& engineWindow, std::string_view html) override {
        Window& window = own(engineWindow);
        if (const std::string* uri = pageIcon(window)) {
            if (std::optional<std::string> icon = dataUriBytes(*uri))
                window.web->setIcon(iconFromIconFile(*icon));
        }
        BridgeEngine::loadPage(window, html);
    }

    void wake() override {
        // Any thread; before the first window there is no door (see windowError).
        if (MessageWindow* door = openDoor_.load())
            door->wake();
    }

    // Applies what is posted once a frame has passed since the last changes went out;
    // otherwise the door's timer comes back for it when the frame is due.
    void drainOnFrame() {
        const Clock::duration wait = untilFrame();
        if (wait == Clock::duration::zero()) {
            applyPosted();
            return;
        }
        door_->wakeAfter(std::chrono::ceil<std::chrono::milliseconds>(wait));
    }

    bool apartment_ = false;
    std::unique_ptr<MessageWindow> door_;
    std::atomic<MessageWindow*> openDoor_{nullptr}; // door_, for the threads that post
    int lastError_ = 0;                             // why the last window could not be made
};

const char* unavailable() noexcept {
    const ErrorOr<CreateEnvironmentFn>& runtime = webView2Runtime();
    return runtime ? nullptr : runtime.error().message.c_str();
}

} // namespace
} // namespace korvane::engine

KORVANE_EXPORT_ENGINE_WHEN(korvane::engine::WebView2Engine, korvane::engine::unavailable)
