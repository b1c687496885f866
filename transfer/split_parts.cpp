/*
 * Starts from the gaps in what the file already holds and hands out stretches by marking an owner.
 * Cutting a part lowers its limit and appends the other portion, so existing indexes keep pointing
 * at the same start. A request that cannot be met returns nullopt and leaves the table unchanged.
 */
#include "transfer/split_parts.hpp"

#include <algorithm>

namespace korvane {
namespace {

// A piece is about a thirty-second of the package, within these bounds: enough pieces for
// every connection to take more than one, few enough that each request is worth its
// round trip.
constexpr std::int64_t kMaxPiece = std::int64_t{32} << 20;
constexpr int kPiecesPerPackage = 32;

std::int64_t left(const Part& part) {
    return part.limit - part.pos;
}

} // namespace

// A 320 MiB package gives 10 MiB pieces.
PartTable::PartTable(const RangeSet& done, std::int64_t total)
    : piece_(std::clamp(total / kPiecesPerPackage, kMinPart, kMaxPiece)) {
    for (const ByteRange& gap : done.gaps(total))
        parts_.push_back({gap.begin, gap.end, -1});
}

std::optional<std::size_t> PartTable::take(int id) {
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < parts_.size(); ++i)
        if (!parts_[i].finished() && parts_[i].owner < 0 &&
            (!last || parts_[i].pos > parts_[*last].pos))
            last = i;
    if (last) {
        Part& free = parts_[*last];
        // Less than half a piece is never left behind on its own.
        if (left(free) < piece_ + piece_ / 2) {
            // With 10 MiB pieces, 14 MiB left goes out whole, while 15 MiB is cut into 5 and 10.
            free.owner = id;
            return *last;
        }
        // Shortened before the push_back, which may reallocate the vector and leave free dangling.
        free.limit -= piece_;
        parts_.push_back({free.limit, free.limit + piece_, id});
        return parts_.size() - 1;
    }
    std::optional<std::size_t> largest;
    for (std::size_t i = 0; i < parts_.size(); ++i)
        if (!parts_[i].finished() && (!largest || left(parts_[i]) > left(parts_[*largest])))
            largest = i;
    if (!largest || left(parts_[*largest]) < 2 * minHalf_)
        return std::nullopt;
    // A copy, since the old limit is still needed after the entry is shortened.
    const Part halved = parts_[*largest];
    const std::int64_t middle = halved.pos + left(halved) / 2;
    parts_[*largest].limit = middle;
    parts_.push_back({middle, halved.limit, id});
    return parts_.size() - 1;
}

// Overwrites the owner unchecked, so the caller must know the part is available.
std::size_t PartTable::takeFront(std::size_t index, int id) {
    Part& part = parts_[index];
    part.owner = id;
    if (left(part) >= piece_ + piece_ / 2) {
        const Part rest{part.pos + piece_, part.limit, -1};
        part.limit = rest.pos;
        parts_.push_back(rest);
    }
    return index;
}

std::optional<std::size_t> PartTable::claimNext(std::int64_t at, int id) {
    // A finished part's pos equals its limit, which can also be where the next part starts, so
    // position alone is not enough.
    for (std::size_t i = 0; i < parts_.size(); ++i)
        if (parts_[i].pos == at && !parts_[i].finished() && parts_[i].owner < 0)
            return takeFront(i, id);
    return std::nullopt;
}

bool PartTable::canGive() const {
    return std::ranges::any_of(parts_, [this](const Part& part) {
        // An unowned part counts at any size, because take gives small ones whole.
        return !part.finished() && (part.owner < 0 || left(part) >= 2 * minHalf_);
    });
}

void PartTable::setMinHalf(std::int64_t bytes) {
    minHalf_ = std::max(bytes, kMinPart);
}

} // namespace korvane
