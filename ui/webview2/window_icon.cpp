#include "ui/webview2/window_icon.hpp"

#include <cstdint>
#include <string>

namespace korvane::engine {
namespace {

// An icon file: a six-byte header (0, 1, the count), then sixteen bytes per picture.
std::uint32_t little(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

} // namespace

HICON iconFromIconFile(std::string_view bytes) {
    if (bytes.size() < 6 || little(bytes, 0, 2) != 0 || little(bytes, 2, 2) != 1)
        return nullptr;
    const std::size_t count = little(bytes, 4, 2);
    std::size_t best = 0;
    std::uint32_t bestSide = 0;
    for (std::size_t i = 0; i < count && 6 + i * 16 + 16 <= bytes.size(); ++i) {
        const std::size_t entry = 6 + i * 16;
        // A width of 0 means 256.
        const std::uint32_t side = little(bytes, entry, 1) == 0 ? 256 : little(bytes, entry, 1);
        const std::uint32_t size = little(bytes, entry + 8, 4);
        const std::uint32_t offset = little(bytes, entry + 12, 4);
        if (offset > bytes.size() || size > bytes.size() - offset || size == 0)
            continue;
        if (side > bestSide) {
            bestSide = side;
            best = entry;
        }
    }
    if (bestSide == 0)
        return nullptr;
    const std::uint32_t size = little(bytes, best + 8, 4);
    const std::uint32_t offset = little(bytes, best + 12, 4);
    // The picture's own bytes (a bitmap without its file header, or a PNG), as the
    // resource loader takes them; a copy, as it takes them writable.
    std::string image(bytes.substr(offset, size));
    return ::CreateIconFromResourceEx(
        reinterpret_cast<PBYTE>(image.data()), static_cast<DWORD>(image.size()), TRUE, 0x00030000,
        static_cast<int>(bestSide), static_cast<int>(bestSide), LR_DEFAULTCOLOR);
}

} // namespace korvane::engine
