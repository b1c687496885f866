#pragma once

#include "ui/module/web_message.hpp"
#include "ui/webview2/com_callback.hpp"
#include "ui/webview2/runtime.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

// The launcher's window on Windows: a popup window without system frame holding one
// WebView2 controller whose page is see-through where it paints nothing. It knows nothing
// of the launcher's page; the engine tells it what to load and what to run, and hears the
// page's messages through onMessage.
namespace korvane::engine {

class WebViewWindow {
  public:
    // On the UI thread, in a single-threaded apartment. Makes the window and its web view,
    // running the thread's messages until the runtime has answered; null, with the
    // HRESULT or the system's error code in *error, when it cannot.
    static std::unique_ptr<WebViewWindow> create(CreateEnvironmentFn createEnvironment, int left,
                                                 int top, int width, int height, bool debug,
                                                 int* error);
    WebViewWindow(const WebViewWindow&) = delete;
    WebViewWindow& operator=(const WebViewWindow&) = delete;
    ~WebViewWindow();

    // Each message the launcher's own page posts, on the UI thread.
    void onMessage(std::function<void(const JsonValue& message)> handler) {
        messageHandler_ = std::move(handler);
    }
    // Serves html from memory as the page and loads it, with userScript run in it once the
    // document is parsed. Scripts given to runScript from here on wait until pageReady.
    void load(std::string html, const std::string& userScript);
    void pageReady();
    void runScript(std::string script);
    void runScriptNow(const std::string& script);

    // Shows the window once the page has painted (pagePainted); until then it is on the
    // screen with an empty shape, as a hidden web view would paint nothing. Later, brings
    // it back from the taskbar.
    void show();
    // The page has painted: the window takes the shape of the painted part and, the first
    // time, comes on the screen.
    void pagePainted();
    void onRevealed(std::function<void()> handler) { revealedHandler_ = std::move(handler); }
    // The icon of the window and its taskbar button; the window keeps it.
    void setIcon(HICON icon);
    void iconify();
    void close();
    // Lets Windows move the window with the pointer, from the press still held on the page.
    void beginMoveFromPress();

    // Runs the thread's messages until the window is destroyed.
    void runUntilClosed();
    bool destroyed() const { return window_ == nullptr; }
    void onDestroyed(std::function<void()> handler) { destroyedHandler_ = std::move(handler); }

  private:
    WebViewWindow() = default;
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM, LPARAM);
    HRESULT makeWebView(CreateEnvironmentFn createEnvironment, bool debug);
    void configure(bool debug);
    void subscribe();
    HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT received(ICoreWebView2WebMessageReceivedEventArgs* args);
    void takeShape();
    void applyShape(std::span<const std::uint8_t> png);
    void reveal();
    void destroyedNow();

    HWND window_ = nullptr;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    std::string html_;
    std::wstring scriptId_; // the bridge's, as the web view knows it
    bool navigationAllowed_ = false;
    bool ready_ = false;
    bool showWanted_ = false;
    bool painted_ = false;
    bool revealed_ = false;
    bool capturing_ = false;
    bool shapeAgain_ = false;
    std::string waitingScript_;
    std::function<void(const JsonValue&)> messageHandler_;
    std::function<void()> destroyedHandler_;
    std::function<void()> revealedHandler_;
};

} // namespace korvane::engine
