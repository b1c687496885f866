#include "platform/files.hpp"

#include <cerrno>

// What OpenFile does the same way on every system, through the backends' descriptor calls.
namespace korvane {

ErrorOr<std::size_t> OpenFile::readAt(std::int64_t offset, std::span<char> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::int64_t got =
            korvane::readAt(handle_, buffer.data() + done, buffer.size() - done,
                            offset + static_cast<std::int64_t>(done));
        if (got < 0)
            return failSystem("read", path_, errno);
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace korvane
