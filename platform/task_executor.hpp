#pragma once

#include <functional>

// The shared executor behind "a task of its own": short jobs (progress reports, page
// updates) are queued to a small fixed set of threads instead of one OS thread each.
// Jobs start in the order they were queued; with more than one thread they may finish
// in any order, which the reporters allow.
namespace korvane {

void runTask(std::function<void()> job);

// Blocks until every job queued so far has finished. For tests and orderly ends.
void waitForTasks();

} // namespace korvane
