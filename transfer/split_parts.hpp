#pragma once

#include "transfer/part_record.hpp"

#include <cstdint>
#include <optional>
#include <vector>

// Which bytes of a package each connection of a split download fetches. Not safe to use
// from several threads by itself: the download guards it.
namespace korvane {

// One stretch of the package still to fetch: pos is where its next byte goes, limit one
// past its last. owner is the connection that fetches it, -1 while none does.
struct Part {
    std::int64_t pos = 0;
    std::int64_t limit = 0;
    int owner = -1;
    bool finished() const { return pos >= limit; }
};

// The package is handed out in pieces, each asked for with its own end: an answer that
// ends where its piece ends leaves nothing in flight, and its connection serves the next
// piece at once. Only near the end, when no piece is left, is a part in flight split, and
// that costs the link about a window of the part cut short (what the server has sent
// beyond its new end by the time the connection closes goes for nothing).
class PartTable {
  public:
    // The parts of a package of total bytes of which the file holds done.
    PartTable(const RangeSet& done, std::int64_t total);

    bool empty() const { return parts_.empty(); }
    // Indexes stay valid: the table never shrinks.
    Part& operator[](std::size_t index) { return parts_[index]; }

    // A piece of the part no one fetches that lies furthest on, else half of the part
    // with most left (the connection that had it stops where the half it keeps ends).
    // Pieces are taken from the back, so that the first connection, whose answer runs to
    // the package's end, goes on reading into the pieces ahead of it for as long as no
    // one else has them.
    std::optional<std::size_t> take(int id);
    // The front piece of the part at index becomes id's, under the same index.
    std::size_t takeFront(std::size_t index, int id);
    // The piece from at on, for a connection whose answer goes on there: only if no one
    // fetches it.
    std::optional<std::size_t> claimNext(std::int64_t at, int id);
    // Whether take would give anything.
    bool canGive() const;
    // What each half of a split part must hold at least: a new connection spends round
    // trips on its handshake, its request and its slow start, which a small half would not
    // repay. Never less than kMinPart.
    void setMinHalf(std::int64_t bytes);

    // Far more than one block, so a block in flight never reaches into a half given away.
    static constexpr std::int64_t kMinPart = std::int64_t{2} << 20;

  private:
    std::vector<Part> parts_;
    std::int64_t piece_ = kMinPart; // what one request asks for
    std::int64_t minHalf_ = kMinPart;
};

} // namespace korvane
