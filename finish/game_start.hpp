#pragma once

#include "platform/error.hpp"

#include <string>
#include <string_view>
#include <vector>

// Handing the installed game over to the player.
namespace korvane {

// What the command interpreter is given: change to the root, to the install drive, into
// the install folder, and start the game there. Four lines, each ended by a line feed.
std::string interpreterInput(std::string_view driveName, std::string_view folderName);

// Gets the command interpreter ready while the player waits for other things (the
// download, the extraction), so that the game starts at once later. A failure costs only
// time: the start then takes longer.
ErrorOr<void> prepareGameStart();

// How the hand-over went, when the interpreter could be had at all.
struct GameStart {
    enum class Outcome {
        started, // the interpreter ran the game; its output is logged, the shortcut made
        refused, // nothing was started: the signature did not verify, or no folder to run in
    };
    Outcome outcome = Outcome::started;
    std::string refusal; // why it was refused, in words, naming the file or folder
    // Started: each part of the desktop shortcut that could not be made (upShortcut).
    std::vector<Error> shortcutProblems;
};

// Verifies the game's signature, starts it through the command interpreter in the install
// folder (drive name "/" folder name), logs what the interpreter printed and makes the
// desktop shortcut. An unverified game is never started: it is refused, with the reason,
// which the caller logs. The error is the interpreter's that could not be started.
ErrorOr<GameStart> startKorvane(const std::string& installFolder);

} // namespace korvane
