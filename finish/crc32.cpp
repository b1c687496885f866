#include "finish/crc32.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <bit>
#include <cstring>

namespace korvane {
namespace {

// Eight tables, so that the loop takes eight bytes per step rather than one: for the tails
// of the folding below, and for processors without it.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
    CrcTables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        tables[0][i] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

#if defined(__x86_64__)
#define KORVANE_CRC_FOLDING 1
// Carry-less multiplication folds the data 64 bytes per step (the method of Intel's paper
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ Instruction"): some 8 GB/s
// where the tables give 1.5, so that checking a 1 GiB package costs a tenth of a second
// of CPU rather than the fifth of the whole extraction it took with the tables.
#define KORVANE_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

KORVANE_FOLDING_TARGET inline __m128i foldInto(__m128i folded, __m128i constants, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(folded, constants, 0x00),
                                       _mm_clmulepi64_si128(folded, constants, 0x11)),
                         next);
}

// The CRC state (inverted CRC) after size bytes, size a multiple of 16 and at least 64.
KORVANE_FOLDING_TARGET std::uint32_t crc32Folded(std::uint32_t state, const std::uint8_t* bytes,
                                                 std::size_t size) {
    // x^n mod P, bit-reflected, for folding across 4 x 128 and across 128 bits, and for
    // the 64-bit step; then mu and P itself for the Barrett reduction to 32 bits.
    const __m128i across512 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i across128 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i across64 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    auto load = [](const std::uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };

    __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x1 = load(bytes + 16), x2 = load(bytes + 32), x3 = load(bytes + 48);
    for (bytes += 64, size -= 64; size >= 64; bytes += 64, size -= 64) {
        x0 = foldInto(x0, across512, load(bytes));
        x1 = foldInto(x1, across512, load(bytes + 16));
        x2 = foldInto(x2, across512, load(bytes + 32));
        x3 = foldInto(x3, across512, load(bytes + 48));
    }
    x0 = foldInto(x0, across128, x1);
    x0 = foldInto(x0, across128, x2);
    x0 = foldInto(x0, across128, x3);
    for (; size >= 16; bytes += 16, size -= 16)
        x0 = foldInto(x0, across128, load(bytes));

    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, across128, 0x10));
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(x0, low32), across64, 0x00));
    __m128i reduced = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
    reduced = _mm_clmulepi64_si128(_mm_and_si128(reduced, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, reduced), 1));
}

bool canFold() {
    static const bool supported =
        __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse4.1") != 0;
    return supported;
}
#endif

} // namespace

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const CrcTables& t = kCrcTables;
    crc = ~crc;
#ifdef KORVANE_CRC_FOLDING
    if (size >= 64 && canFold()) {
        const std::size_t folded = size & ~std::size_t{15};
        crc = crc32Folded(crc, bytes, folded);
        bytes += folded;
        size -= folded;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; size >= 8; size -= 8, bytes += 8) {
            std::uint32_t low = 0, high = 0;
            std::memcpy(&low, bytes, 4);
            std::memcpy(&high, bytes + 4, 4);
            low ^= crc;
            crc = t[7][low & 0xFF] ^ t[6][low >> 8 & 0xFF] ^ t[5][low >> 16 & 0xFF] ^
                  t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][high >> 8 & 0xFF] ^
                  t[1][high >> 16 & 0xFF] ^ t[0][high >> 24];
        }
    }
    for (; size > 0; --size, ++bytes)
        crc = t[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace korvane
