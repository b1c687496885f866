#pragma once

#include <string_view>

// The process log: standard error, one entry per line, each entry
// "YYYY/MM/DD HH:MM:SS message\n" in local time, written with a single write so that
// entries from different threads never interleave; once startLogFile has run, the same
// entries, in the same order, also go to the log file a player can find and attach to a
// report. One entry is one event: control
// characters in a message (which may carry addresses, names and texts from outside) are
// escaped (platform/text.hpp), so a message can never end its line early or forge another.
namespace korvane {

void logLine(std::string_view message);

// Starts this run's log file, launcher.log in logFolder() (platform/user_folders.hpp),
// after moving the earlier runs' files one place on (launcher.log to launcher.1.log, and
// so on up to launcher.4.log: the last five runs are kept). A file that cannot be made or
// later written never stops the launcher: standard error says so once, and the log goes
// on there alone.
void startLogFile();

[[gnu::format(printf, 1, 2)]] void logPrintf(const char* format, ...);

// A program's captured output as one entry: its line breaks stay (the prefix stands once,
// before the first line), other control characters are escaped, and output that ends with
// a line break gets no second one.
void logProgramOutput(std::string_view output);

// Writes text to standard error as it stands, in one write where the pipe allows, with no
// time stamp: for messages that are not log entries.
void writeToStandardError(std::string_view text);

// Ends the process at once with the given status, without running static destructors
// under the feet of tasks that still run. An entry that another thread is writing is
// finished first.
[[noreturn]] void exitNow(int status);

} // namespace korvane
