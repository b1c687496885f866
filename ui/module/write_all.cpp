/*
 * Repeats write from the first unwritten byte: if 4 of 10 bytes go out, the next call starts at
 * byte 4 and asks for 6.
 */
#include "ui/module/write_all.hpp"

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace korvane::engine {

void writeAll(int fd, std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace korvane::engine
