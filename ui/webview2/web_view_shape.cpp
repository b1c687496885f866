#include "ui/webview2/web_view_window.hpp"

#include "platform/log.hpp"
#include "ui/webview2/window_region.hpp"

#include <shlwapi.h>

#include <vector>

// How the window comes on the screen: only with its page painted, and cut to the page's
// painted part, as a popup window's see-through pixels would show black and take clicks.
namespace korvane::engine {

void WebViewWindow::show() {
    if (destroyed())
        return;
    showWanted_ = true;
    if (revealed_) {
        ::ShowWindow(window_, ::IsIconic(window_) ? SW_RESTORE : SW_SHOW);
        return;
    }
    // A hidden web view paints nothing, so the window is on the screen, cut to nothing,
    // until the page has painted.
    ::SetWindowRgn(window_, ::CreateRectRgn(0, 0, 0, 0), FALSE);
    ::ShowWindow(window_, SW_SHOWNOACTIVATE);
    controller_->put_IsVisible(TRUE);
    if (painted_)
        takeShape();
}

void WebViewWindow::pagePainted() {
    painted_ = true;
    if (showWanted_)
        takeShape();
}

// The page's painted part is what a capture of it over nothing shows: the window is cut
// to the pixels more than half opaque there.
void WebViewWindow::takeShape() {
    if (capturing_ || destroyed())
        return;
    ComPtr<IStream> stream;
    stream.adopt(::SHCreateMemStream(nullptr, 0));
    if (!stream) {
        reveal();
        return;
    }
    capturing_ = true;
    IStream* target = stream.get();
    target->AddRef();
    HRESULT asked = withHandler(
        PreviewCaptured::make([this, target](HRESULT result) {
            capturing_ = false;
            std::vector<std::uint8_t> png;
            STATSTG status{};
            if (SUCCEEDED(result) && SUCCEEDED(target->Stat(&status, STATFLAG_NONAME))) {
                png.resize(static_cast<std::size_t>(status.cbSize.QuadPart));
                LARGE_INTEGER start{};
                ULONG read = 0;
                target->Seek(start, STREAM_SEEK_SET, nullptr);
                target->Read(png.data(), static_cast<ULONG>(png.size()), &read);
                png.resize(read);
            }
            target->Release();
            ErrorOr<Picture> picture = decodePicture(png);
            if (!picture)
                logLine("the launcher's window keeps its full shape: " + picture.error().message);
            else if (HRGN region = regionOf(*picture))
                ::SetWindowRgn(window_, region, TRUE); // the window owns it from here
            reveal();
            return S_OK;
        }),
        [&](auto* handler) {
            return view_->CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG, target,
                                         handler);
        });
    if (FAILED(asked)) {
        capturing_ = false;
        target->Release();
        ::SetWindowRgn(window_, nullptr, TRUE);
        reveal();
    }
}

void WebViewWindow::reveal() {
    if (revealed_ || destroyed())
        return;
    revealed_ = true;
    ::ShowWindow(window_, SW_SHOW);
    ::SetForegroundWindow(window_);
    ::UpdateWindow(window_);
    if (revealedHandler_)
        revealedHandler_();
}

} // namespace korvane::engine
