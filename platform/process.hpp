#pragma once

#include "platform/error.hpp"

#include <string>
#include <string_view>
#include <vector>

// Starting other programs.
namespace korvane {

// Starts program (looked up on PATH) with args, its standard streams on the null device,
// and returns at once; nothing waits for it, and it is reaped when it ends. No shell is
// involved, so an argument is passed as it stands.
ErrorOr<void> spawnDetached(const std::string& program, const std::vector<std::string>& args);

} // namespace korvane

namespace korvane {

struct CommandOutcome {
    int exitStatus = 0;  // the program's exit status, or 128 + signal when a signal ended it
    std::string output;  // everything it wrote to standard output
    std::string problem; // a failure while feeding its input or taking its output
};

// Runs program with args, its standard input read from a file holding `input` (some
// programs, Wine's cmd among them, read a pipe unreliably), its standard output captured
// and its standard error on the null device, and waits for it to end. Fails only when the
// program cannot be started.
ErrorOr<CommandOutcome> runWithInput(const std::string& program,
                                     const std::vector<std::string>& args, std::string_view input);

} // namespace korvane
