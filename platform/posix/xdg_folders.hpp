#pragma once

#include <filesystem>

// The home folder and the XDG base directories, for the POSIX backend's own files.
namespace korvane::posix {

// HOME, else the password database's entry (a service account may run without HOME, and
// Wine falls back the same way), else empty.
std::filesystem::path homeFolder();

// An XDG base directory: the variable's value when it is an absolute path, else fallback
// below the home folder (the XDG rule: a relative value is ignored). Empty without a home.
std::filesystem::path xdgBaseFolder(const char* variable, const char* fallback);

} // namespace korvane::posix
