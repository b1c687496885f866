#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// CRC32 as RAR (and zlib) compute it, continued over one more piece: start with crc 0.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size);

} // namespace korvane
