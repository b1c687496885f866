#pragma once

#include <filesystem>
#include <string>

// A picture's see-through parts as ImageMagick reads them, to hold a shape made by other
// code against.
namespace korvane::test {

// "W H", then one line per pixel row: "1" where the pixel is more than half opaque (alpha
// above 127 of 255), "0" elsewhere. Empty when ImageMagick's convert cannot read it.
std::string opaqueMask(const std::filesystem::path& picture);

} // namespace korvane::test
