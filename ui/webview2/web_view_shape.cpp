#include "ui/webview2/web_view_window.hpp"

#include "platform/log.hpp"
#include "ui/webview2/window_region.hpp"

#include <shlwapi.h>

#include <span>
#include <utility>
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

namespace {

std::vector<std::uint8_t> streamBytes(IStream* stream) {
    std::vector<std::uint8_t> bytes;
    STATSTG status{};
    LARGE_INTEGER start{};
    if (FAILED(stream->Stat(&status, STATFLAG_NONAME)) ||
        FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)))
        return bytes;
    bytes.resize(static_cast<std::size_t>(status.cbSize.QuadPart));
    ULONG read = 0;
    if (FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)))
        read = 0;
    bytes.resize(read);
    return bytes;
}

} // namespace

// The page's painted part is what a capture of it over nothing shows: the window is cut
// to the pixels more than half opaque there.
void WebViewWindow::takeShape() {
    if (destroyed())
        return;
    if (capturing_) {
        shapeAgain_ = true; // the page painted more since the capture began
        return;
    }
    ComPtr<IStream> stream;
    stream.adopt(::SHCreateMemStream(nullptr, 0));
    if (!stream) {
        applyShape({});
        return;
    }
    capturing_ = true;
    IStream* target = stream.get();
    target->AddRef(); // the capture's, released when it is done
    HRESULT asked =
        withHandler(PreviewCaptured::make([this, target](HRESULT result) {
                        capturing_ = false;
                        std::vector<std::uint8_t> png;
                        if (SUCCEEDED(result))
                            png = streamBytes(target);
                        target->Release();
                        applyShape(png);
                        if (std::exchange(shapeAgain_, false))
                            takeShape();
                        return S_OK;
                    }),
                    [&](auto* handler) {
                        return view_->CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG,
                                                     target, handler);
                    });
    if (FAILED(asked)) {
        capturing_ = false;
        target->Release();
        applyShape({});
    }
}

// Without a picture of the page the window keeps its whole shape: better a frame than a
// window that never comes.
void WebViewWindow::applyShape(std::span<const std::uint8_t> png) {
    if (destroyed())
        return;
    RECT client;
    ::GetClientRect(window_, &client);
    HRGN region = nullptr;
    if (png.empty()) {
        logLine("the launcher's window keeps its whole shape: the web view gave no picture of "
                "its page");
    } else if (ErrorOr<Picture> picture = decodePicture(png); !picture) {
        logLine("the launcher's window keeps its whole shape: " + picture.error().message);
    } else {
        region = regionOf(*picture, client.right, client.bottom);
    }
    ::SetWindowRgn(window_, region, TRUE); // the window owns it from here
    reveal();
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
