#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// BLAKE2sp (the BLAKE2 paper's parallel form of BLAKE2s: eight leaves, each hashing every
// eighth 64-byte block, and a root over their digests), the hash RAR 5 keeps of a file's
// data when the packer is told to (rar -htb). RarLab's library checks it as it decodes;
// this is for data the launcher hands out itself, the copies of earlier files.
namespace korvane::extract {

class Blake2s {
  public:
    struct Tree {
        std::uint8_t fanout = 1;
        std::uint8_t depth = 1;
        std::uint64_t nodeOffset = 0;
        std::uint8_t nodeDepth = 0;
        std::uint8_t innerLength = 0;
        bool lastNode = false; // the last node of its level
    };
    explicit Blake2s(const Tree& tree);
    void update(const std::uint8_t* data, std::size_t size);
    std::array<std::uint8_t, 32> final();

  private:
    void compress(bool last);

    std::array<std::uint32_t, 8> h_{};
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t counter_ = 0;
    bool lastNode_ = false;
};

class Blake2sp {
  public:
    Blake2sp();
    void update(const void* data, std::size_t size);
    std::array<std::uint8_t, 32> final();

  private:
    static constexpr std::size_t kLeaves = 8;
    static constexpr std::size_t kBlock = 64;
    std::array<Blake2s, kLeaves> leaves_;
    std::array<std::uint8_t, kLeaves * kBlock> stripe_{}; // data not yet handed to leaves
    std::size_t striped_ = 0;
};

} // namespace korvane::extract
