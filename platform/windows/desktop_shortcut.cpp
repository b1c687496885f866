#include "platform/desktop_shortcut.hpp"

#include "platform/process.hpp"

#include <algorithm>

namespace korvane {

ErrorOr<void> createDesktopShortcut(std::string_view gamePath) {
    // shortcut.bat, which the caller has written into the game's folder, makes the
    // shortcut through the Windows Script Host; cmd's start runs it on its own, and nobody
    // waits for it. Backslashes, as start reads a leading "/" after the drive as a switch
    // in some versions.
    const std::size_t slash = gamePath.rfind('/');
    std::string script(gamePath.substr(0, slash == std::string_view::npos ? 0 : slash));
    script += "/shortcut.bat";
    std::replace(script.begin(), script.end(), '/', '\\');
    return spawnDetached("cmd", {"/c", "start", script});
}

} // namespace korvane
