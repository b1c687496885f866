#include "ui/webview2/runtime.hpp"

#include "platform/program_module.hpp"

namespace korvane::engine {
namespace {

using BrowserVersionFn = HRESULT(STDMETHODCALLTYPE*)(PCWSTR browserFolder, LPWSTR* version);

ErrorOr<CreateEnvironmentFn> findRuntime() {
    ErrorOr<void*> loader = openProgramModule("WebView2Loader.dll");
    if (!loader)
        return fail("the WebView2 loader beside the launcher cannot be opened: " +
                    loader.error().message);
    auto create = reinterpret_cast<CreateEnvironmentFn>(
        programModuleSymbol(*loader, "CreateCoreWebView2EnvironmentWithOptions"));
    auto version = reinterpret_cast<BrowserVersionFn>(
        programModuleSymbol(*loader, "GetAvailableCoreWebView2BrowserVersionString"));
    if (create == nullptr || version == nullptr)
        return fail("WebView2Loader.dll beside the launcher is not Microsoft's WebView2 loader");
    // Asked first, as the environment call would only fail later, on the message loop.
    LPWSTR found = nullptr;
    const HRESULT asked = version(nullptr, &found);
    const bool present = SUCCEEDED(asked) && found != nullptr;
    if (found != nullptr)
        ::CoTaskMemFree(found);
    // Without one it answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
    if (!present)
        return fail(kRuntimeMissing);
    return create;
}

} // namespace

const ErrorOr<CreateEnvironmentFn>& webView2Runtime() {
    static const ErrorOr<CreateEnvironmentFn> runtime = findRuntime();
    return runtime;
}

} // namespace korvane::engine
