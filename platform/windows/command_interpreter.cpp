#include "platform/command_interpreter.hpp"

namespace korvane {

ErrorOr<CommandOutcome> runInterpreter(std::string_view input) {
    return runWithInput("cmd", {}, input);
}

ErrorOr<void> prepareInterpreter() {
    // cmd starts at once on Windows; there is nothing to get ready.
    return {};
}

} // namespace korvane
