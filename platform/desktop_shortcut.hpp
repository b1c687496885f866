#pragma once

#include "platform/error.hpp"

#include <string_view>

namespace korvane {

// Puts a shortcut to the game on the current user's desktop, named after the executable's
// file name, starting it in its own folder (the folder part of gamePath).
ErrorOr<void> createDesktopShortcut(std::string_view gamePath);

} // namespace korvane
