#pragma once

#include "platform/error.hpp"

#include <windows.h>

#include <cstdint>
#include <span>
#include <vector>

// The window's shape: a popup window's see-through pixels would take clicks and show
// black, so the window is cut to the page's painted part.
namespace korvane::engine {

// 32-bit pixels, blue, green, red, alpha, row after row from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

// A PNG (or any picture format Windows decodes) as pixels. COM must be initialised.
ErrorOr<Picture> decodePicture(std::span<const std::uint8_t> bytes);

// The pixels more than half opaque, as a region (owned by the caller; empty when none is)
// scaled to width x height: a capture at the display's scale may have more pixels than the
// window. Null when the region cannot be made.
HRGN regionOf(const Picture& picture, int width, int height);

} // namespace korvane::engine
