#pragma once

#include <functional>

namespace korvane::test {

// Runs job to its end on a thread with a small stack (512 KiB), so that anything that
// recurses once per level of a deeply nested input runs out of it and crashes the test.
void runOnSmallStack(std::function<void()> job);

} // namespace korvane::test
