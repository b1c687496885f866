#pragma once

#include <string_view>

namespace korvane::engine {

// Writes all of text to fd, finishing off short writes (a pipe that is nearly full) and
// going on after a signal. Gives up quietly on any other failure: there is nowhere left to
// report it.
void writeAll(int fd, std::string_view text);

} // namespace korvane::engine
