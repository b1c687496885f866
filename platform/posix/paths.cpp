#include "platform/paths.hpp"

#include "platform/drives.hpp"

#include <algorithm>
#include <string>
#include <sys/stat.h>

namespace korvane {
namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

bool isOnDrive(std::string_view windowsPath) {
    return windowsPath.size() >= 2 && windowsPath[1] == ':' && isAsciiLetter(windowsPath[0]);
}

std::filesystem::path toNativePath(std::string_view windowsPath) {
    std::string path(windowsPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!isOnDrive(path))
        return path;

    const char letter = static_cast<char>(path[0] | 0x20); // ASCII lower case
    std::filesystem::path native = winePrefix() / "dosdevices" / std::string{letter, ':'};
    // The rest must be appended as a relative path: path::operator/ would let an
    // absolute one replace everything before it.
    const std::size_t rest = path.find_first_not_of('/', 2);
    if (rest != std::string::npos)
        native /= path.substr(rest);
    return native;
}

bool isDirExists(std::string_view windowsPath) {
    try {
        const std::filesystem::path native = toNativePath(windowsPath);
        if (native.empty())
            return false;
        struct stat info {};
        return ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    } catch (...) {
        // Out of memory while building the path: the answer is "no" all the same.
        return false;
    }
}

} // namespace korvane

namespace korvane {

std::filesystem::path nativeFromUtf8(std::string_view name) {
    return std::filesystem::path(std::string(name));
}

} // namespace korvane
