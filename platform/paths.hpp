#pragma once

#include <filesystem>
#include <string_view>

// The launcher keeps paths in Windows form ("C:/pack_2/pack_2.rar", or "/pack_2" when no
// drive was chosen) and maps them onto the file system only here, at the edge.
namespace korvane {

// A leading drive ("C:", either case) becomes the prefix's dosdevices entry for it
// (<prefix>/dosdevices/c:), the rest is appended below it; "C:" alone is the entry
// itself and "C:a" is read as "C:/a". Backslashes count as separators. A path without a
// drive keeps its form: "/pack_2" stays absolute, a relative path stays relative, ""
// stays empty. The dosdevices link is left for the OS to follow.
std::filesystem::path toNativePath(std::string_view windowsPath);

// Whether the path begins with a drive ("C:", either case), so that it lies on a drive of
// the prefix rather than somewhere in the file system's own tree.
bool isOnDrive(std::string_view windowsPath);

// Whether the mapped path exists and is a directory, links followed. Any failure to
// tell (no such drive, no permission) is "no"; it never throws.
bool isDirExists(std::string_view windowsPath);

// A UTF-8 name (an archive entry's, relative to the working folder) as the file system
// takes it: bytes as they are on POSIX, UTF-16 on Windows.
std::filesystem::path nativeFromUtf8(std::string_view name);

} // namespace korvane
