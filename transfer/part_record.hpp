#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which bytes of a package file are the package's, once a download over several
// connections has written parts of it out of order. The record lies beside the package
// file as "<package>.parts" while such a download is unfinished; without one, the file's
// bytes from 0 to its size are the package's, as a download over one connection leaves
// them.
namespace korvane {

struct ByteRange {
    std::int64_t begin = 0;
    std::int64_t end = 0; // one past the last byte
    std::int64_t size() const { return end - begin; }
    bool operator==(const ByteRange&) const = default;
};

// Disjoint ranges in order, touching ones merged.
class RangeSet {
  public:
    void add(ByteRange range);
    // The bytes the ranges cover.
    std::int64_t covered() const;
    // The parts of [0, total) that no range covers, in order.
    std::vector<ByteRange> gaps(std::int64_t total) const;
    // Whether [0, total) is covered whole.
    bool coversAll(std::int64_t total) const;
    const std::vector<ByteRange>& ranges() const { return ranges_; }
    bool operator==(const RangeSet&) const = default;

  private:
    std::vector<ByteRange> ranges_;
};

std::string partsPath(std::string_view packagePath);

// The record beside the package file: nullopt when there is none, or when what is there
// cannot be read (then nothing of the file beyond what a plain download leaves is trusted).
std::optional<RangeSet> readParts(std::string_view packagePath);
// Replaces the record as one step, so that a download killed at any moment leaves the old
// record or the new, never a part of one.
ErrorOr<void> writeParts(std::string_view packagePath, const RangeSet& done);
ErrorOr<void> removeParts(std::string_view packagePath);

// What of the package a file of fileSize bytes holds: with a record, the bytes its ranges
// cover within the file; without one, the whole file.
std::int64_t packageBytesOnDisk(std::string_view packagePath, std::int64_t fileSize);

} // namespace korvane
