#include "platform/paths.hpp"

#include "platform/windows/wide.hpp"

#include <windows.h>

namespace korvane {

bool isOnDrive(std::string_view windowsPath) {
    return windowsPath.size() >= 2 && windowsPath[1] == ':' &&
           ((windowsPath[0] >= 'a' && windowsPath[0] <= 'z') ||
            (windowsPath[0] >= 'A' && windowsPath[0] <= 'Z'));
}

// The launcher's paths are already Windows paths; only their text changes, from UTF-8 to
// the wide form the file system calls take. "C:" alone is the drive's root, as "C:a" is
// "C:/a": a drive without a separator would otherwise mean the drive's current folder.
std::filesystem::path toNativePath(std::string_view windowsPath) {
    std::wstring wide = windows::widen(windowsPath);
    if (isOnDrive(windowsPath) && (wide.size() == 2 || (wide[2] != L'/' && wide[2] != L'\\')))
        wide.insert(2, 1, L'/');
    return std::filesystem::path(wide).make_preferred();
}

bool isDirExists(std::string_view windowsPath) {
    try {
        const std::filesystem::path native = toNativePath(windowsPath);
        if (native.empty())
            return false;
        const DWORD attributes = ::GetFileAttributesW(native.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    } catch (...) {
        // Out of memory while building the path: the answer is "no" all the same.
        return false;
    }
}

} // namespace korvane

namespace korvane {

std::filesystem::path nativeFromUtf8(std::string_view name) {
    return std::filesystem::path(windows::widen(name));
}

} // namespace korvane
