/*
 * Computes a 32-byte digest over data that arrives in pieces of any size. Blake2sp gathers input
 * into 512-byte stripes and deals each out to its Blake2s leaves, 64 bytes apiece; its final hands
 * out the partial stripe, finishes the leaves in index order and feeds their digests to a root
 * node made on the spot. Both classes buffer through append, and both finals change the state, so
 * an object gives one digest and takes no data afterwards.
 */
#include "finish/blake2sp.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvane::extract {
namespace {

constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr std::uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// n must lie in 1 to 31: at 0 the left shift would be by 32, which is undefined.
std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Appends data to buffer, of which filled bytes are taken, handing a full buffer to flush
// only once more data comes: the last bytes always stay for the final step.
template <std::size_t N, typename Flush>
void append(std::array<std::uint8_t, N>& buffer, std::size_t& filled, const std::uint8_t* data,
            std::size_t size, Flush flush) {
    while (size > 0) {
        // With N = 64, a first call of 64 bytes fills the buffer without a flush; one byte more
        // flushes it and leaves filled at 1.
        if (filled == N) {
            flush();
            filled = 0;
        }
        const std::size_t take = std::min(size, N - filled);
        std::memcpy(buffer.data() + filled, data, take);
        filled += take;
        data += take;
        size -= take;
    }
}

} // namespace

Blake2s::Blake2s(const Tree& tree) : h_(kIv), lastNode_(tree.lastNode) {
    // The parameter block: digest length 32, no key, the node's place in the tree.
    h_[0] ^= 32u | std::uint32_t(tree.fanout) << 16 | std::uint32_t(tree.depth) << 24;
    h_[2] ^= static_cast<std::uint32_t>(tree.nodeOffset);
    // The offset takes 48 bits, its upper 16 here. Leaf 3 of 8 changes h_[2] by 3 and h_[3] by
    // 0x20000000.
    h_[3] ^= static_cast<std::uint32_t>(tree.nodeOffset >> 32 & 0xFFFF) |
             std::uint32_t(tree.nodeDepth) << 16 | std::uint32_t(tree.innerLength) << 24;
}

// Expects counter_ to include this block's bytes already, and the buffer to be zero past the data.
void Blake2s::compress(bool last) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = load32(buffer_.data() + 4 * i);
    std::uint32_t v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = h_[i];
        v[i + 8] = kIv[i];
    }
    // The byte count tells padding from data: "a" and "a" with a zero byte after it fill the same
    // block, but count 1 and 2.
    v[12] ^= static_cast<std::uint32_t>(counter_);
    v[13] ^= static_cast<std::uint32_t>(counter_ >> 32);
    if (last) {
        v[14] = ~v[14];
        if (lastNode_)
            v[15] = ~v[15];
    }
    // Step i of a round takes the message words at places 2i and 2i + 1 of its kSigma row: round
    // 1, step 0 uses m[14] and m[10].
    const auto g = [&v, &m](int round, int i, int a, int b, int c, int d) {
        v[a] = v[a] + v[b] + m[kSigma[round][2 * i]];
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + m[kSigma[round][2 * i + 1]];
        v[d] = rotr(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 7);
    };
    for (int round = 0; round < 10; ++round) {
        g(round, 0, 0, 4, 8, 12);
        g(round, 1, 1, 5, 9, 13);
        g(round, 2, 2, 6, 10, 14);
        g(round, 3, 3, 7, 11, 15);
        // The diagonals need the results of the four column steps above.
        g(round, 4, 0, 5, 10, 15);
        g(round, 5, 1, 6, 11, 12);
        g(round, 6, 2, 7, 8, 13);
        g(round, 7, 3, 4, 9, 14);
    }
    for (int i = 0; i < 8; ++i)
        h_[i] ^= v[i] ^ v[i + 8];
}

// The last block is held back until final, which compresses it with the last-block flag.
void Blake2s::update(const std::uint8_t* data, std::size_t size) {
    append(buffer_, buffered_, data, size, [this] {
        counter_ += buffer_.size();
        compress(false);
    });
}

std::array<std::uint8_t, 32> Blake2s::final() {
    counter_ += buffered_;
    // Bytes of the previous block may still lie past buffered_ and would change the digest.
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), buffer_.end(), 0);
    compress(true);
    std::array<std::uint8_t, 32> digest;
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            digest[4 * i + b] = static_cast<std::uint8_t>(h_[i] >> (8 * b));
    return digest;
}

namespace {

Blake2s::Tree leaf(std::size_t index, std::size_t count) {
    return {.fanout = static_cast<std::uint8_t>(count),
            .depth = 2,
            .nodeOffset = index,
            .nodeDepth = 0,
            .innerLength = 32,
            .lastNode = index + 1 == count};
}

// Blake2s has no default constructor, so the array's elements are all built in place from their
// indices.
template <std::size_t... Index>
std::array<Blake2s, sizeof...(Index)> leaves(std::index_sequence<Index...>) {
    return {Blake2s(leaf(Index, sizeof...(Index)))...};
}

} // namespace

Blake2sp::Blake2sp() : leaves_(leaves(std::make_index_sequence<kLeaves>())) {}

// Block j of the data goes to leaf j mod 8. A whole stripe of eight blocks is handed out
// only once more data follows it, so that each leaf keeps its last block for final.
void Blake2sp::update(const void* data, std::size_t size) {
    append(stripe_, striped_, static_cast<const std::uint8_t*>(data), size, [this] {
        for (std::size_t i = 0; i < kLeaves; ++i)
            leaves_[i].update(stripe_.data() + i * kBlock, kBlock);
    });
}

std::array<std::uint8_t, 32> Blake2sp::final() {
    Blake2s root(
        {.fanout = kLeaves, .depth = 2, .nodeDepth = 1, .innerLength = 32, .lastNode = true});
    for (std::size_t i = 0; i < kLeaves; ++i) {
        // With 100 bytes left, leaf 0 gets 64, leaf 1 gets 36 and the others nothing, though their
        // digests still enter the root. The test also keeps the subtraction from wrapping.
        if (striped_ > i * kBlock)
            leaves_[i].update(stripe_.data() + i * kBlock, std::min(kBlock, striped_ - i * kBlock));
        const std::array<std::uint8_t, 32> digest = leaves_[i].final();
        root.update(digest.data(), digest.size());
    }
    return root.final();
}

} // namespace korvane::extract
