#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

struct ProgramResult {
    int exitCode = -1;     // the exit status, or -1 when killed by a signal
    int signal = 0;        // the signal that ended it, if any
    bool timedOut = false; // killed because it ran past the limit
    std::string output;    // standard output
    std::string errors;    // standard error
};

// Runs a program to its end with the given extra environment (a value of nullopt removes
// the variable), capturing both output streams. A program still running after `limit`
// is killed, so a hung program cannot hang the tests.
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& environment,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// The folder of the running test binary, for finding programs built beside it.
std::string testBinaryDirectory();

} // namespace korvane::test
