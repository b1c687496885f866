#pragma once

#include <string_view>

// A message the player must see even when nothing else of the launcher can be shown (the
// UI engine itself is missing).
namespace korvane {

// Writes message to standard error as one line of its own, then, when a display is at
// hand, shows it in a modal dialog with the given title and returns once the player has
// closed it. Without a display, or when no toolkit can be loaded, only the line is
// written.
void showErrorBox(std::string_view title, std::string_view message);

} // namespace korvane
