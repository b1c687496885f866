#pragma once

#include "platform/error.hpp"
#include "platform/process.hpp"

#include <string_view>

// The command interpreter that starts the game: on Windows "cmd"; here Wine's own cmd, so
// that drive letters and the game's working folder mean the same as on Windows.
namespace korvane {

// Runs the interpreter with no arguments, its input the given lines, its output captured,
// and waits for it (runWithInput). Fails only when it cannot be started.
ErrorOr<CommandOutcome> runInterpreter(std::string_view input);

// Gets the interpreter ready ahead of its use, without waiting for it: the first start of
// Wine in a prefix boots the prefix (a second or more, more for a new prefix), and the
// game's start should not wait for that. Nothing to do where the interpreter starts at
// once.
ErrorOr<void> prepareInterpreter();

} // namespace korvane
