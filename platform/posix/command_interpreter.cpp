#include "platform/command_interpreter.hpp"

namespace korvane {
namespace {

// How long Wine's server stays after its last program has ended: enough for the rest of
// an extraction and the hand-over to find the prefix booted.
constexpr const char* kServerPersistence = "-p60";

} // namespace

ErrorOr<CommandOutcome> runInterpreter(std::string_view input) {
    return runWithInput("wine", {"cmd"}, input);
}

ErrorOr<void> prepareInterpreter() {
    // The server first, told to stay; it puts itself in the background at once (and says
    // so with a status of 2 when one already runs for the prefix, which is as good).
    CommandOutcome server = TRY(runWithInput("wineserver", {kServerPersistence}, ""));
    if (server.exitStatus != 0 && server.exitStatus != 2)
        return fail("wineserver " + std::string(kServerPersistence) + ": exit status " +
                    std::to_string(server.exitStatus));
    // Then the prefix's boot (its services, or the whole prefix when it is new).
    return spawnDetached("wine", {"wineboot"});
}

} // namespace korvane
