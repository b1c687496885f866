#pragma once

// What the RAR 5 and the RAR 1.5-4 header walks share: reading fields off a header with
// every size checked, the block a header describes, the words for what can go wrong, and
// the table of steps through which the parser drives either walk.

#include "finish/rar_checksums.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace korvane::rar {

// Takes fields off the front of a header; every take checks the bytes are there.
class FieldReader {
  public:
    explicit FieldReader(std::string_view bytes) : rest_(bytes) {}

    bool u8(std::uint8_t& value) {
        if (rest_.empty())
            return false;
        value = static_cast<std::uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return true;
    }
    bool le(std::uint64_t& value, std::size_t width) {
        if (rest_.size() < width)
            return false;
        value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= std::uint64_t{static_cast<std::uint8_t>(rest_[i])} << (8 * i);
        rest_.remove_prefix(width);
        return true;
    }
    // RAR 5's variable-length integer: seven bits a byte, low bits first, the high bit set
    // while more follow; at most ten bytes, and nothing beyond 64 bits.
    bool vint(std::uint64_t& value) {
        value = 0;
        for (std::size_t i = 0; i < 10; ++i) {
            if (i >= rest_.size())
                return false;
            const auto byte = static_cast<std::uint8_t>(rest_[i]);
            if (i == 9 && (byte & 0x7E) != 0)
                return false;
            value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
            if ((byte & 0x80) == 0) {
                rest_.remove_prefix(i + 1);
                return true;
            }
        }
        return false;
    }
    bool bytes(std::uint64_t count, std::string_view& value) {
        if (count > rest_.size())
            return false;
        value = rest_.substr(0, count);
        rest_.remove_prefix(count);
        return true;
    }
    std::size_t left() const { return rest_.size(); }

  private:
    std::string_view rest_;
};

// How much of the current header the walk must hold: all of it once its size is known
// (complete), otherwise at least length bytes to learn more.
struct HeaderLength {
    std::size_t length;
    bool complete;
};

// One block header, complete: its fields point into the header's bytes. It has no tail
// padding and must keep none: a Block travels in an ErrorOr, and libc++ 16's
// std::expected keeps its has-value flag in the value's tail padding, where building a
// value overwrites it (LLVM issue 68552).
struct Block {
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::string_view fields; // RAR 5: after the general fields; RAR 4: the whole header
    std::string_view extra;  // RAR 5 only
    std::uint64_t dataSize = 0;
};
static_assert(sizeof(ErrorOr<Block>) > sizeof(Block), "a Block must not have tail padding");

// One format's walk: the parser takes the signature, then hands each header here.
struct FormatWalk {
    std::string_view signature;
    // RAR 5 insists on its end header; old RAR 4 packers did not write one.
    bool needsEndHeader;
    // The block types that describe a file entry and that end the archive.
    std::uint64_t fileType;
    std::uint64_t endType;
    // How much of the header that starts header there is, from its size field.
    ErrorOr<HeaderLength> (*headerLength)(std::string_view header, std::uint64_t offset);
    // Checks the main header; the size of its data.
    ErrorOr<std::uint64_t> (*mainHeader)(std::string_view header, std::uint64_t offset);
    // Any header after the main one.
    ErrorOr<Block> (*block)(std::string_view header, std::uint64_t offset);
    // The entry a block of the file type describes.
    ErrorOr<RarFileHeader> (*fileHeader)(const Block& block, std::uint64_t offset);
};

extern const FormatWalk kRar5Walk;
extern const FormatWalk kRar4Walk;

std::unexpected<Error> damaged(std::string_view what, std::uint64_t offset);
// The archive ends inside what, which began at offset.
std::unexpected<Error> endsInside(std::string_view what, std::uint64_t offset);
std::unexpected<Error> multiVolume();
std::unexpected<Error> encryptedHeaders();

} // namespace korvane::rar
