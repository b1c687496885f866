#pragma once

#include "support/environment.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Real programs for the tests to run: to their end with their output captured, or in the
// background while the test acts. Each gets this process's environment with the given
// changes (see environment.hpp) and /dev/null as its standard input.
namespace korvane::test {

struct ProgramResult {
    int exitCode = -1;     // the exit status, or -1 when killed by a signal
    int signal = 0;        // the signal that ended it, if any
    bool timedOut = false; // killed because it ran past the limit
    std::string output;    // standard output
    std::string errors;    // standard error
};

// Runs a program to its end, capturing both output streams. A program still running after
// `limit` is killed, so a hung program cannot hang the tests.
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const Environment& environment,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// A program started in the background and ended (SIGKILL, with everything it started)
// with this object if it still runs. Its output goes to files, so it never blocks on a
// full pipe.
class BackgroundProcess {
  public:
    // passFd, when given, is handed to the program as its descriptor 3.
    BackgroundProcess(const std::string& path, const std::vector<std::string>& args,
                      const Environment& environment, const std::filesystem::path& output,
                      const std::filesystem::path& errors, int passFd = -1);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the program has ended within limit (-1 for a signal), else
    // nullopt and the program goes on.
    std::optional<int> waitFor(std::chrono::milliseconds limit);
    bool running();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The full path of an executable on PATH, or empty.
std::string findProgram(const std::string& name);

// The folder of the running test binary, for finding programs built beside it.
std::string testBinaryDirectory();

} // namespace korvane::test
