#pragma once

#include "platform/error.hpp"
#include "ui/webview2/webview2_sdk.hpp"

// The WebView2 loader (WebView2Loader.dll, shipped beside the launcher: its static
// library is Visual C++'s alone) and the runtime it finds: the Microsoft Edge WebView2
// Runtime, part of Windows 11 and installed separately on Windows 10.
namespace korvane::engine {

using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browserFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The loader's environment call, once a runtime is known to be there; otherwise why the
// window cannot be had here, in words for the player. Asked once; any thread.
const ErrorOr<CreateEnvironmentFn>& webView2Runtime();

// What the player is told when there is no runtime.
inline constexpr const char* kRuntimeMissing =
    "the Microsoft Edge WebView2 Runtime, which draws the launcher's window, is not "
    "installed on this computer; Microsoft's download page for it is "
    "https://developer.microsoft.com/microsoft-edge/webview2/";

} // namespace korvane::engine
