#pragma once

#include <string>

// Folders of the player's account where the launcher keeps files of its own, as paths in
// the launcher's form (UTF-8). Nothing is created here.
namespace korvane {

// The folder of the log file: $XDG_STATE_HOME/korvane on POSIX (~/.local/state/korvane
// when XDG_STATE_HOME is unset or not an absolute path, as the XDG base directories
// say), %LOCALAPPDATA%\Korvane on Windows. Empty when the system names no home at all.
std::string logFolder();

} // namespace korvane
