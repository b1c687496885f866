#pragma once

#include "ui/webview2/webview2_sdk.hpp"

#include <atomic>
#include <functional>
#include <utility>

// WebView2 takes its completion and event handlers as COM objects. MinGW has no WRL (and
// so no Callback<>): this is the one small COM class they all are, an IUnknown with the
// interface's Invoke, which hands its arguments to a function.
namespace korvane::engine {

template <typename Interface, const IID& InterfaceId, typename... Args>
class ComCallback final : public Interface {
  public:
    using Function = std::function<HRESULT(Args...)>;

    // With one reference, the caller's: hand it over and Release it.
    static Interface* make(Function function) { return new ComCallback(std::move(function)); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, InterfaceId)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

  private:
    explicit ComCallback(Function function) : function_(std::move(function)) {}
    ~ComCallback() = default;

    std::atomic<ULONG> references_{1};
    Function function_;
};

using EnvironmentCreated =
    ComCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                ICoreWebView2Environment*>;
using ControllerCreated = ComCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                      HRESULT, ICoreWebView2Controller*>;
using ScriptAdded =
    ComCallback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                LPCWSTR>;
using ScriptRun = ComCallback<ICoreWebView2ExecuteScriptCompletedHandler,
                              IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using PreviewCaptured = ComCallback<ICoreWebView2CapturePreviewCompletedHandler,
                                    IID_ICoreWebView2CapturePreviewCompletedHandler, HRESULT>;
using MessageReceived = ComCallback<ICoreWebView2WebMessageReceivedEventHandler,
                                    IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                    ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting = ComCallback<ICoreWebView2NavigationStartingEventHandler,
                                       IID_ICoreWebView2NavigationStartingEventHandler,
                                       ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = ComCallback<ICoreWebView2NewWindowRequestedEventHandler,
                                       IID_ICoreWebView2NewWindowRequestedEventHandler,
                                       ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ResourceRequested = ComCallback<ICoreWebView2WebResourceRequestedEventHandler,
                                      IID_ICoreWebView2WebResourceRequestedEventHandler,
                                      ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using ProcessFailed =
    ComCallback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

// Hands a handler made by make() to call (the API that keeps it) and drops the maker's
// reference.
template <typename Handler, typename Call> HRESULT withHandler(Handler* handler, Call&& call) {
    HRESULT result = call(handler);
    handler->Release();
    return result;
}

// Holds one reference to a COM object and releases it.
template <typename Interface> class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    // Takes over a reference the caller owns.
    void adopt(Interface* object) {
        reset();
        object_ = object;
    }
    // Keeps a reference of its own to an object someone else owns.
    void keep(Interface* object) {
        if (object != nullptr)
            object->AddRef();
        adopt(object);
    }
    void reset() {
        if (object_ != nullptr)
            std::exchange(object_, nullptr)->Release();
    }
    Interface** out() {
        reset();
        return &object_;
    }
    Interface* get() const { return object_; }
    Interface* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    Interface* object_ = nullptr;
};

} // namespace korvane::engine
