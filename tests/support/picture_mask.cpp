/*
 * Runs ImageMagick's convert twice, for a picture's size and its raw alpha bytes, and turns these
 * into rows of digits.
 */
#include "support/picture_mask.hpp"

#include "support/run_program.hpp"

#include <sstream>

namespace korvane::test {

std::string opaqueMask(const std::filesystem::path& picture) {
    const std::string convert = findProgram("convert");
    if (convert.empty())
        return {};
    // The size first, then the alpha channel alone, one byte a pixel.
    ProgramResult size = runProgram(convert, {picture.string(), "-format", "%w %h", "info:"}, {});
    ProgramResult alpha =
        runProgram(convert, {picture.string(), "-alpha", "extract", "-depth", "8", "gray:-"}, {});
    std::istringstream dimensions(size.output);
    std::size_t width = 0;
    std::size_t height = 0;
    // The length check also keeps the index y * width + x below within the output.
    if (size.exitCode != 0 || alpha.exitCode != 0 || !(dimensions >> width >> height) ||
        alpha.output.size() != width * height)
        return {};
    std::string mask = std::to_string(width) + " " + std::to_string(height) + "\n";
    for (std::size_t y = 0; y < height; ++y) {
        // The cast matters where char is signed: alpha 200 would read as -56 and give 0. Alpha 127
        // gives 0, 128 gives 1.
        for (std::size_t x = 0; x < width; ++x)
            mask += static_cast<unsigned char>(alpha.output[y * width + x]) > 127 ? '1' : '0';
        mask += '\n';
    }
    return mask;
}

} // namespace korvane::test
