#include "platform/user_folders.hpp"

#include "platform/posix/xdg_folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace korvane {

namespace posix {

std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr)
            home = entry->pw_dir;
    }
    return home != nullptr ? home : "";
}

std::filesystem::path xdgBaseFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/')
        return value;
    std::filesystem::path home = homeFolder();
    return home.empty() ? home : home / fallback;
}

} // namespace posix

std::string logFolder() {
    std::filesystem::path state = posix::xdgBaseFolder("XDG_STATE_HOME", ".local/state");
    return state.empty() ? "" : (state / "korvane").string();
}

} // namespace korvane
