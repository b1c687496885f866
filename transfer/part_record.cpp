#include "transfer/part_record.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"

#include <algorithm>

namespace korvane {
namespace {

// The first line names the format, so that a record of another shape is not misread.
constexpr std::string_view kHeader = "korvane-parts 1\n";

} // namespace

void RangeSet::add(ByteRange range) {
    if (range.end <= range.begin)
        return;
    std::vector<ByteRange> merged;
    merged.reserve(ranges_.size() + 1);
    bool placed = false;
    for (const ByteRange& existing : ranges_) {
        if (existing.end < range.begin) {
            merged.push_back(existing);
        } else if (range.end < existing.begin) {
            if (!placed)
                merged.push_back(range);
            placed = true;
            merged.push_back(existing);
        } else {
            range.begin = std::min(range.begin, existing.begin);
            range.end = std::max(range.end, existing.end);
        }
    }
    if (!placed)
        merged.push_back(range);
    ranges_ = std::move(merged);
}

std::int64_t RangeSet::covered() const {
    std::int64_t bytes = 0;
    for (const ByteRange& range : ranges_)
        bytes += range.size();
    return bytes;
}

std::vector<ByteRange> RangeSet::gaps(std::int64_t total) const {
    std::vector<ByteRange> result;
    std::int64_t at = 0;
    for (const ByteRange& range : ranges_) {
        if (range.begin >= total)
            break;
        if (range.begin > at)
            result.push_back({at, range.begin});
        at = std::max(at, range.end);
    }
    if (at < total)
        result.push_back({at, total});
    return result;
}

bool RangeSet::coversAll(std::int64_t total) const {
    return gaps(total).empty();
}

std::string partsPath(std::string_view packagePath) {
    return std::string(packagePath) + ".parts";
}

std::optional<RangeSet> readParts(std::string_view packagePath) {
    ErrorOr<std::string> text = readWholeFile(partsPath(packagePath));
    if (!text || !text->starts_with(kHeader))
        return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(kHeader.size());
    RangeSet done;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt; // cut short: not a record that was written whole
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            return std::nullopt;
        auto begin = parseCount(line.substr(0, blank));
        auto last = parseCount(line.substr(blank + 1));
        if (!begin || !last || *last < *begin)
            return std::nullopt;
        done.add({*begin, *last});
    }
    return done;
}

ErrorOr<void> writeParts(std::string_view packagePath, const RangeSet& done) {
    std::string text(kHeader);
    for (const ByteRange& range : done.ranges())
        text += std::to_string(range.begin) + " " + std::to_string(range.end) + "\n";
    return replaceFile(partsPath(packagePath), text);
}

ErrorOr<void> removeParts(std::string_view packagePath) {
    return removeFile(partsPath(packagePath));
}

std::int64_t packageBytesOnDisk(std::string_view packagePath, std::int64_t fileSize) {
    std::optional<RangeSet> done = readParts(packagePath);
    if (!done)
        return fileSize;
    RangeSet within;
    for (const ByteRange& range : done->ranges())
        within.add({range.begin, std::min(range.end, fileSize)});
    return within.covered();
}

} // namespace korvane
