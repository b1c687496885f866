#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace korvane::test {

// Reproducible pseudo-random bytes standing in for a package.
inline std::string packageBytes(std::size_t size, std::uint32_t seed = 7) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

} // namespace korvane::test
