#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>

// What an extraction left in a folder, to compare with what another extractor made of the
// same package: every regular file with its size and CRC32 (hard links are files like any
// other), every symbolic link with its target, every folder.
namespace korvane::test {

struct FolderTree {
    std::map<std::string, std::pair<std::uintmax_t, std::uint32_t>> files;
    std::map<std::string, std::string> links;
    std::set<std::string> folders;

    bool operator==(const FolderTree&) const = default;
};

// The tree below root, named relative to it ('/' separators), leaving out the paths in
// leaveOut.
FolderTree folderTree(const std::filesystem::path& root,
                      const std::set<std::filesystem::path>& leaveOut = {});

void PrintTo(const FolderTree& tree, std::ostream* out);

} // namespace korvane::test
