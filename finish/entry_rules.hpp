#pragma once

// What an entry's stored names may say, before anything is written for it. These rules
// read names alone, so they hold whatever the archive's format, and tests can ask them
// without building an archive.

#include <optional>
#include <string>
#include <string_view>

namespace korvane::extract {

// Why a stored path may not be written below the destination (an empty name, an absolute
// path or a drive letter, a ".." element), or nullopt when it may. Both '/' and '\' are
// separators.
std::optional<std::string> pathProblem(std::string_view stored);

// Why a symbolic link stored at linkPath may not point at target, or nullopt when it may:
// a target climbs from the link's own folder with leading ".." elements, never above the
// destination, and then only descends.
std::optional<std::string> symlinkProblem(std::string_view linkPath, std::string_view target);

// Whether libarchive and the package's own headers name the same entry: the same bytes,
// with '\' and '/' as one and a trailing separator left out.
bool sameEntryName(std::string_view listed, std::string_view read);

} // namespace korvane::extract
