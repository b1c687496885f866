/*
 * Turns an encoded picture into a window region in two steps that meet in Picture. decodePicture
 * has the Windows Imaging Component unpack the bytes into rows of four-byte pixels without
 * padding, and regionOf relies on that layout to find the opaque stretches of each row. Equal
 * neighbouring rows are merged into rectangles, which Windows scales to the window's size while it
 * builds the region. Decoding failures come back as an Error, a failed region as null.
 */
#include "ui/webview2/window_region.hpp"

#include <shlwapi.h>
#include <wincodec.h>

#include <cstring>
#include <memory>

namespace korvane::engine {
namespace {

// unique_ptr calls this only for a non-null pointer. Each COM object is handed to an Owned once
// its creation has succeeded, so the early returns release what exists so far.
template <typename Interface> struct Releaser {
    void operator()(Interface* object) const { object->Release(); }
};
template <typename Interface> using Owned = std::unique_ptr<Interface, Releaser<Interface>>;

Error windowsError(const char* what, HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return Error{std::string(what) + " failed (HRESULT " + text + ")"};
}

// The runs of opaque pixels of one row, as left and right edges.
std::vector<LONG> opaqueRuns(const Picture& picture, int row) {
    // Edges alternate between left and right, the right one exclusive. Alphas 0, 255, 255, 0, 200
    // give 1, 3, 4, 5: pixels 1 to 2, then pixel 4.
    std::vector<LONG> runs;
    const std::uint8_t* pixel = picture.bgra.data() + static_cast<std::size_t>(row) *
                                                          static_cast<std::size_t>(picture.width) *
                                                          4;
    bool inside = false;
    for (int x = 0; x < picture.width; ++x) {
        const bool opaque = pixel[static_cast<std::size_t>(x) * 4 + 3] > 127;
        if (opaque != inside) {
            runs.push_back(x);
            inside = opaque;
        }
    }
    // A run that reaches the row's end has no transition to close it. Adding the width keeps the
    // number of edges even, as regionOf's pairing needs.
    if (inside)
        runs.push_back(picture.width);
    return runs;
}

} // namespace

ErrorOr<Picture> decodePicture(std::span<const std::uint8_t> bytes) {
    IWICImagingFactory* rawFactory = nullptr;
    HRESULT result =
        ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, reinterpret_cast<void**>(&rawFactory));
    if (FAILED(result))
        return std::unexpected(windowsError("starting the Windows picture decoder", result));
    Owned<IWICImagingFactory> factory(rawFactory);
    Owned<IStream> stream(::SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size())));
    if (!stream)
        return fail("no memory for the window's picture");
    IWICBitmapDecoder* rawDecoder = nullptr;
    result = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              &rawDecoder);
    if (FAILED(result))
        return std::unexpected(windowsError("decoding the window's picture", result));
    Owned<IWICBitmapDecoder> decoder(rawDecoder);
    IWICBitmapFrameDecode* rawFrame = nullptr;
    IWICFormatConverter* rawConverter = nullptr;
    if (FAILED(result = decoder->GetFrame(0, &rawFrame)))
        return std::unexpected(windowsError("reading the window's picture", result));
    Owned<IWICBitmapFrameDecode> frame(rawFrame);
    if (FAILED(result = factory->CreateFormatConverter(&rawConverter)))
        return std::unexpected(windowsError("converting the window's picture", result));
    Owned<IWICFormatConverter> converter(rawConverter);
    // Whatever format the file has, the output is blue, green, red, alpha, so opaqueRuns can read
    // alpha at byte 3.
    result = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0, WICBitmapPaletteTypeCustom);
    UINT width = 0;
    UINT height = 0;
    if (SUCCEEDED(result))
        result = converter->GetSize(&width, &height);
    if (FAILED(result))
        return std::unexpected(windowsError("converting the window's picture", result));
    Picture picture{static_cast<int>(width), static_cast<int>(height), {}};
    // Widening before the multiplication keeps the product from wrapping at 32 bits. The stride
    // below is exactly width * 4, the row step opaqueRuns uses.
    picture.bgra.resize(static_cast<std::size_t>(width) * height * 4);
    result = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(picture.bgra.size()),
                                   picture.bgra.data());
    if (FAILED(result))
        return std::unexpected(windowsError("converting the window's picture", result));
    return picture;
}

HRGN regionOf(const Picture& picture, int width, int height) {
    // Rows with the same runs as the row above make one band of taller rectangles: the
    // artwork's long stretches of equal rows cost a few rectangles, not one per row.
    std::vector<RECT> rectangles;
    std::vector<LONG> previous;
    std::size_t bandStart = 0;
    for (int row = 0; row < picture.height; ++row) {
        std::vector<LONG> runs = opaqueRuns(picture, row);
        // The rectangles from bandStart on belong to the current band. If rows 0 to 2 have the
        // runs 2, 5 and row 3 has 2, 6, the first rectangle grows to bottom 3 and a second starts
        // at top 3. A blank row adds no rectangle and ends the band, so equal runs below a gap
        // start anew.
        if (row > 0 && runs == previous && !runs.empty()) {
            for (std::size_t i = bandStart; i < rectangles.size(); ++i)
                rectangles[i].bottom = row + 1;
            continue;
        }
        bandStart = rectangles.size();
        for (std::size_t i = 0; i + 1 < runs.size(); i += 2)
            rectangles.push_back(RECT{runs[i], row, runs[i + 1], row + 1});
        previous = std::move(runs);
    }
    std::vector<std::uint8_t> data(sizeof(RGNDATAHEADER) + rectangles.size() * sizeof(RECT));
    auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
    header->dwSize = sizeof(RGNDATAHEADER);
    header->iType = RDH_RECTANGLES;
    header->nCount = static_cast<DWORD>(rectangles.size());
    header->nRgnSize = static_cast<DWORD>(rectangles.size() * sizeof(RECT));
    header->rcBound = RECT{0, 0, picture.width, picture.height};
    if (!rectangles.empty())
        std::memcpy(data.data() + sizeof(RGNDATAHEADER), rectangles.data(),
                    rectangles.size() * sizeof(RECT));
    // Only the two scale factors are set; zeros elsewhere mean no shear and no shift. A picture
    // 1092 wide for a window of 728 gives about 0.667, so an edge at 300 lands at 200. A picture
    // side of zero takes 1 to avoid dividing by it.
    XFORM scale{};
    scale.eM11 = picture.width > 0 ? static_cast<FLOAT>(width) / picture.width : 1;
    scale.eM22 = picture.height > 0 ? static_cast<FLOAT>(height) / picture.height : 1;
    return ::ExtCreateRegion(&scale, static_cast<DWORD>(data.size()),
                             reinterpret_cast<const RGNDATA*>(data.data()));
}

} // namespace korvane::engine
