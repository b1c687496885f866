#include "finish/game_start.hpp"

#include "finish/shortcut.hpp"
#include "platform/command_interpreter.hpp"
#include "platform/log.hpp"
#include "platform/signature.hpp"

#include <atomic>
#include <chrono>

namespace korvane {
namespace {

std::vector<std::string> splitOnSlash(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = text.find('/', start);
        parts.emplace_back(text.substr(start, slash - start));
        if (slash == std::string_view::npos)
            return parts;
        start = slash + 1;
    }
}

} // namespace

std::string interpreterInput(std::string_view driveName, std::string_view folderName) {
    std::string input = "cd /\n";
    input.append(driveName);
    input.append("\ncd ");
    input.append(folderName);
    input.append("\nkorvane.exe\n");
    return input;
}

ErrorOr<void> prepareGameStart() {
    // The install click prepares, and the extraction again in case a long download let the
    // interpreter go cold. After a short download the first preparation (a new prefix
    // boots for some seconds) is still running: a second one would only take CPU from it
    // and from the extraction. The interpreter stays warm for a minute after its last use.
    using Clock = std::chrono::steady_clock;
    static std::atomic<Clock::rep> lastPrepared{0};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const Clock::rep previous = lastPrepared.load();
    if (previous != 0 && Clock::duration(now - previous) < std::chrono::seconds(30))
        return {};
    lastPrepared = now;
    return prepareInterpreter();
}

ErrorOr<GameStart> startKorvane(const std::string& installFolder) {
    const std::string game = installFolder + "/korvane.exe";
    if (auto verified = verifyCodeSignature(game); !verified)
        return GameStart{GameStart::Outcome::refused, verified.error().message};

    std::vector<std::string> parts = splitOnSlash(installFolder);
    if (parts.size() < 2 || parts[1].empty()) {
        // Without a folder name the interpreter would start whatever korvane.exe lies in
        // its current folder, which is not the game that was just verified.
        return GameStart{GameStart::Outcome::refused,
                         "the install folder \"" + installFolder + "\" names no drive and folder"};
    }

    CommandOutcome outcome = TRY(runInterpreter(interpreterInput(parts[0], parts[1])));
    if (outcome.exitStatus != 0)
        logPrintf("Command finished with error: exit status %d", outcome.exitStatus);
    else if (!outcome.problem.empty())
        logPrintf("Command finished with error: %s", outcome.problem.c_str());
    logProgramOutput(outcome.output);

    return GameStart{.shortcutProblems = upShortcut(game)};
}

} // namespace korvane
