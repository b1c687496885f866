#include "ui/webview2/web_view_window.hpp"

#include "platform/log.hpp"
#include "platform/open_address.hpp"
#include "platform/windows/wide.hpp"

#include <shlobj.h>
#include <shlwapi.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

namespace korvane::engine {
namespace {

// How long the runtime may take to make the page's view. Its first start on a slow machine
// takes some seconds; a minute is far past any that works.
constexpr std::chrono::seconds kRuntimeAnswerLimit{60};

// The page is served from memory under an origin of its own, so that the ad frame and its
// storage are those of a real site (a page given as a string is about:blank, and limited
// to 2 MB). The host lies under the reserved .example domain, so no real site is hidden.
// Plain http: the ads page is an http address, and an https page would block it as mixed
// content.
constexpr std::wstring_view kOrigin = L"http://launcher.korvane.example";
constexpr std::wstring_view kPageUri = L"http://launcher.korvane.example/";
constexpr const wchar_t* kClassName = L"KorvaneLauncherWindow";

std::wstring takeString(LPWSTR text) {
    std::wstring copy = text != nullptr ? text : L"";
    if (text != nullptr)
        ::CoTaskMemFree(text);
    return copy;
}

// Where the web view keeps its profile: the player's local application data, as the
// launcher's own folder may be read-only (Program Files).
std::wstring userDataFolder() {
    PWSTR base = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base)))
        folder = (std::filesystem::path(base) / L"Korvane" / L"WebView2").wstring();
    ::CoTaskMemFree(base);
    return folder;
}

bool registerClass() {
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = ::DefWindowProcW;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // the arrow
        windowClass.lpszClassName = kClassName;
        return ::RegisterClassExW(&windowClass) != 0;
    }();
    return registered;
}

} // namespace

std::unique_ptr<WebViewWindow> WebViewWindow::create(CreateEnvironmentFn createEnvironment,
                                                     int left, int top, int width, int height,
                                                     bool debug, int* error) {
    std::unique_ptr<WebViewWindow> made(new WebViewWindow);
    if (!registerClass()) {
        *error = static_cast<int>(::GetLastError());
        return nullptr;
    }
    // A popup: no system frame; the minimise box lets the taskbar minimise and restore it.
    made->window_ = ::CreateWindowExW(
        WS_EX_APPWINDOW, kClassName, L"Korvane", WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU, left, top,
        width, height, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (made->window_ == nullptr) {
        *error = static_cast<int>(::GetLastError());
        return nullptr;
    }
    ::SetWindowLongPtrW(made->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made.get()));
    ::SetWindowLongPtrW(made->window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&procedure));
    if (HRESULT result = made->makeWebView(createEnvironment, debug); FAILED(result)) {
        *error = static_cast<int>(result);
        return nullptr;
    }
    return made;
}

WebViewWindow::~WebViewWindow() {
    if (window_ != nullptr)
        ::DestroyWindow(window_);
}

HRESULT WebViewWindow::makeWebView(CreateEnvironmentFn createEnvironment, bool debug) {
    // Shared with the runtime's callbacks, which could still come after this call has
    // given up (the loop ended first): they never touch the window itself.
    struct Creation {
        bool done = false;
        HRESULT outcome = S_OK;
        ComPtr<ICoreWebView2Environment> environment;
        ComPtr<ICoreWebView2Controller> controller;
    };
    auto creation = std::make_shared<Creation>();
    const HWND parent = window_;
    const std::wstring dataFolder = userDataFolder();
    // No options: their COM class needs WRL, which MinGW lacks; the defaults are right.
    HRESULT started = withHandler(
        EnvironmentCreated::make([creation, parent](HRESULT result,
                                                    ICoreWebView2Environment* environment) {
            if (FAILED(result) || environment == nullptr) {
                creation->outcome = FAILED(result) ? result : E_FAIL;
                creation->done = true;
                return S_OK;
            }
            creation->environment.keep(environment);
            HRESULT asked =
                withHandler(ControllerCreated::make(
                                [creation](HRESULT made, ICoreWebView2Controller* controller) {
                                    if (FAILED(made) || controller == nullptr)
                                        creation->outcome = FAILED(made) ? made : E_FAIL;
                                    else
                                        creation->controller.keep(controller);
                                    creation->done = true;
                                    return S_OK;
                                }),
                            [&](auto* handler) {
                                return environment->CreateCoreWebView2Controller(parent, handler);
                            });
            if (FAILED(asked)) {
                creation->outcome = asked;
                creation->done = true;
            }
            return S_OK;
        }),
        [&](auto* handler) {
            return createEnvironment(nullptr, dataFolder.empty() ? nullptr : dataFolder.c_str(),
                                     nullptr, handler);
        });
    if (FAILED(started))
        return started;
    // The runtime answers through this thread's messages. A runtime that never answers (a
    // broken install, a hung browser process) would leave the player with no window and no
    // word: past the limit the window is given up, and the launcher says it cannot be made.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kRuntimeAnswerLimit;
    MSG message;
    while (!creation->done) {
        if (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return E_ABORT;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
    }
    if (FAILED(creation->outcome))
        return creation->outcome;
    environment_.keep(creation->environment.get());
    controller_.keep(creation->controller.get());
    HRESULT viewed = controller_->get_CoreWebView2(view_.out());
    if (FAILED(viewed))
        return viewed;
    configure(debug);
    subscribe();
    return S_OK;
}

void WebViewWindow::configure(bool debug) {
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.out()))) {
        // No browser menu and no browser keys: reload, back, find and the like would only
        // take the launcher's page away or show what a launcher has no use for.
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_AreDevToolsEnabled(debug ? TRUE : FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->put_IsWebMessageEnabled(TRUE);
        ComPtr<ICoreWebView2Settings3> keys;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                               reinterpret_cast<void**>(keys.out()))))
            keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    ComPtr<ICoreWebView2Controller2> background;
    if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                              reinterpret_cast<void**>(background.out()))))
        background->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    RECT bounds;
    ::GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
}

void WebViewWindow::subscribe() {
    EventRegistrationToken token;
    view_->AddWebResourceRequestedFilter((std::wstring(kOrigin) + L"/*").c_str(),
                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    withHandler(ResourceRequested::make([this](ICoreWebView2*, auto* args) { return serve(args); }),
                [&](auto* handler) { return view_->add_WebResourceRequested(handler, &token); });
    withHandler(
        MessageReceived::make([this](ICoreWebView2*, auto* args) { return received(args); }),
        [&](auto* handler) { return view_->add_WebMessageReceived(handler, &token); });
    // The window shows the launcher's page and nothing else: a followed link or a submitted
    // form (a button in a form submits it) would replace it. Only the load this window
    // started goes ahead; the page's frames navigate on their own.
    withHandler(NavigationStarting::make([this](ICoreWebView2*, auto* args) {
                    LPWSTR uri = nullptr;
                    args->get_Uri(&uri);
                    const bool own = navigationAllowed_ && takeString(uri) == kPageUri;
                    navigationAllowed_ = false;
                    if (!own)
                        args->put_Cancel(TRUE);
                    return S_OK;
                }),
                [&](auto* handler) { return view_->add_NavigationStarting(handler, &token); });
    // A new window goes to the player's browser, and only a web address does.
    withHandler(NewWindowRequested::make([](ICoreWebView2*, auto* args) {
                    args->put_Handled(TRUE);
                    LPWSTR uri = nullptr;
                    args->get_Uri(&uri);
                    if (ErrorOr<void> opened = openAddress(windows::narrow(takeString(uri)));
                        !opened)
                        logLine(opened.error().message);
                    return S_OK;
                }),
                [&](auto* handler) { return view_->add_NewWindowRequested(handler, &token); });
    withHandler(ProcessFailed::make([](ICoreWebView2*, auto*) {
                    logLine("the WebView2 browser process of the launcher's window failed");
                    return S_OK;
                }),
                [&](auto* handler) { return view_->add_ProcessFailed(handler, &token); });
}

HRESULT WebViewWindow::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(request.out())) || FAILED(request->get_Uri(&uri)))
        return S_OK;
    const bool page = takeString(uri) == kPageUri;
    ComPtr<IStream> body;
    if (page)
        body.adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(html_.data()),
                                       static_cast<UINT>(html_.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const HRESULT made = environment_->CreateWebResourceResponse(
        body.get(), page ? 200 : 404, page ? L"OK" : L"Not Found",
        page ? L"Content-Type: text/html; charset=utf-8" : L"", response.out());
    if (SUCCEEDED(made))
        args->put_Response(response.get());
    return S_OK;
}

HRESULT WebViewWindow::received(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only the launcher's own page speaks to the launcher: not a frame, not a page this
    // window was taken to.
    LPWSTR source = nullptr;
    if (FAILED(args->get_Source(&source)) || takeString(source) != kPageUri)
        return S_OK;
    LPWSTR json = nullptr;
    if (FAILED(args->get_WebMessageAsJson(&json)))
        return S_OK;
    std::optional<JsonValue> message = parseJson(windows::narrow(takeString(json)));
    if (message && message->type == JsonValue::Type::object && messageHandler_)
        messageHandler_(*message);
    return S_OK;
}

void WebViewWindow::load(std::string html, const std::string& userScript) {
    if (destroyed())
        return;
    html_ = std::move(html);
    ready_ = false;
    waitingScript_.clear();
    // The bridge runs in the top document alone, once it is parsed, as on the other
    // window: added for every document, it returns at once in a frame.
    const std::wstring script = windows::widen(
        "if (window === window.top) {\nconst __korvaneBridge = () => {\n" + userScript +
        "};\nif (document.readyState === 'loading')\n"
        "    document.addEventListener('DOMContentLoaded', __korvaneBridge);\n"
        "else\n    __korvaneBridge();\n}\n");
    // The bridge of the page this one replaces would run first, with its old token.
    if (!scriptId_.empty())
        view_->RemoveScriptToExecuteOnDocumentCreated(std::exchange(scriptId_, {}).c_str());
    withHandler(ScriptAdded::make([this](HRESULT, LPCWSTR id) {
                    if (id != nullptr)
                        scriptId_ = id;
                    // The page goes after its script, so that the script is there for it.
                    navigationAllowed_ = true;
                    view_->Navigate(std::wstring(kPageUri).c_str());
                    return S_OK;
                }),
                [&](auto* handler) {
                    return view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), handler);
                });
}

void WebViewWindow::pageReady() {
    ready_ = true;
    if (!waitingScript_.empty())
        runScriptNow(std::exchange(waitingScript_, {}));
}

void WebViewWindow::runScript(std::string script) {
    if (ready_)
        runScriptNow(script);
    else
        waitingScript_ += script;
}

void WebViewWindow::runScriptNow(const std::string& script) {
    if (destroyed() || !view_)
        return;
    withHandler(ScriptRun::make([](HRESULT, LPCWSTR) { return S_OK; }), [&](auto* handler) {
        return view_->ExecuteScript(windows::widen(script).c_str(), handler);
    });
}

void WebViewWindow::setIcon(HICON icon) {
    if (destroyed() || icon == nullptr)
        return;
    ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void WebViewWindow::iconify() {
    if (!destroyed())
        ::ShowWindow(window_, SW_MINIMIZE);
}

void WebViewWindow::close() {
    if (!destroyed())
        ::DestroyWindow(window_);
}

void WebViewWindow::beginMoveFromPress() {
    if (destroyed())
        return;
    // Posted: the move's own loop must not run inside the web view's event.
    POINT cursor;
    ::GetCursorPos(&cursor);
    ::ReleaseCapture();
    ::PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
}

void WebViewWindow::runUntilClosed() {
    MSG message;
    while (!destroyed() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void WebViewWindow::destroyedNow() {
    window_ = nullptr;
    if (controller_)
        controller_->Close();
    if (destroyedHandler_)
        destroyedHandler_();
    ::PostQuitMessage(0);
}

LRESULT CALLBACK WebViewWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<WebViewWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        switch (message) {
        case WM_SIZE:
            if (self->controller_) {
                RECT bounds;
                ::GetClientRect(window, &bounds);
                self->controller_->put_Bounds(bounds);
            }
            break;
        case WM_MOVE:
            if (self->controller_)
                self->controller_->NotifyParentWindowPositionChanged();
            break;
        case WM_DESTROY:
            self->destroyedNow();
            return 0;
        default:
            break;
        }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace korvane::engine
