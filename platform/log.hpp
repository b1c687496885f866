#pragma once

#include <string_view>

// The process log: standard error, one entry per line, each entry
// "YYYY/MM/DD HH:MM:SS message\n" in local time, written with a single write so that
// entries from different threads never interleave. A message that ends with a line break
// already gets no second one.
namespace korvane {

void logLine(std::string_view message);

[[gnu::format(printf, 1, 2)]] void logPrintf(const char* format, ...);

// Writes text to standard error as it stands, in one write where the pipe allows, with no
// time stamp: for messages that are not log entries.
void writeToStandardError(std::string_view text);

// Ends the process at once with the given status, without running static destructors
// under the feet of tasks that still run.
[[noreturn]] void exitNow(int status);

} // namespace korvane
