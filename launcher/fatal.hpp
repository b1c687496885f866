#pragma once

#include "platform/error.hpp"

#include <string_view>
#include <utility>

// Where a failure ends the launcher. Only the launcher's own steps decide that a failure
// is fatal (the layers below return it as a value); each step of the flow does so in one
// place, with these.
namespace korvane {

// Writes the fatal log line, then ends the process at once with status 1. Running tasks
// are not unwound: the log is already on its way out, and nothing else has to be saved
// (the package file keeps what was written, and the next run resumes from there).
[[noreturn]] void logFatal(std::string_view message);

// The value, or the fatal log line with the error's message.
template <typename T> T valueOrFatal(ErrorOr<T> result) {
    if (!result)
        logFatal(result.error().message);
    return std::move(result).value();
}

} // namespace korvane
