#pragma once

#include <string>
#include <string_view>

// The desktop shortcut to the game.
namespace korvane {

// The 19 lines of shortcut.bat for the game executable (work folder "/" link name), each
// ended by CR LF. Kept byte for byte as the Windows launcher writes it, so the install
// folder looks the same on every platform.
std::string shortcutScript(std::string_view gamePath);

// Appends the script to "shortcut.bat" in the install folder, then has the desktop
// shortcut made. Failures are at most a log line: the game already runs.
void upShortcut(const std::string& gamePath);

} // namespace korvane
