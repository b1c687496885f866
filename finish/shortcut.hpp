#pragma once

#include "platform/error.hpp"

#include <string>
#include <string_view>
#include <vector>

// The desktop shortcut to the game.
namespace korvane {

// The 19 lines of shortcut.bat for the game executable (work folder "/" link name), each
// ended by CR LF. Kept byte for byte as the Windows launcher writes it, so the install
// folder looks the same on every platform.
std::string shortcutScript(std::string_view gamePath);

// Appends the script to "shortcut.bat" in the install folder, then has the desktop
// shortcut made. What could not be made, each in words for a log line of its own; none
// stops the other, and none is more than that: the game already runs.
[[nodiscard]] std::vector<Error> upShortcut(const std::string& gamePath);

} // namespace korvane
