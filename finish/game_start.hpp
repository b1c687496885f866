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
// download, the extraction), so that the game starts at once later. A failure is one log
// line: the start then just takes longer.
void prepareGameStart();

// Verifies the game's signature, starts it through the command interpreter in the install
// folder (drive name "/" folder name), logs what the interpreter printed and makes the
// desktop shortcut. An unverified game is never started: one log line and back. The error
// is the interpreter's that could not be started.
ErrorOr<void> startKorvane(const std::string& installFolder);

} // namespace korvane
