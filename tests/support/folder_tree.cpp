/*
 * Walks a folder recursively and sorts what it finds into links, folders and files with size and
 * checksum, giving a value that can be compared or printed.
 */
#include "support/folder_tree.hpp"

#include "finish/crc32.hpp"

#include <fstream>
#include <vector>

namespace korvane::test {

namespace fs = std::filesystem;

FolderTree folderTree(const fs::path& root, const std::set<fs::path>& leaveOut) {
    FolderTree tree;
    std::vector<char> buffer(1 << 20);
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // Paths are compared as spelled, so leaveOut must name entries as the walk does, beginning
        // with root as it was passed.
        if (leaveOut.contains(item.path()))
            continue;
        const std::string name = item.path().lexically_relative(root).generic_string();
        // Links are tested first because is_directory and is_regular_file follow a link and would
        // answer for its target.
        if (item.is_symlink()) {
            tree.links[name] = fs::read_symlink(item.path()).generic_string();
        } else if (item.is_directory()) {
            tree.folders.insert(name);
        } else if (item.is_regular_file()) {
            std::ifstream in(item.path(), std::ios::binary);
            std::uint32_t crc = 0;
            // A short last read fails the stream, yet its bytes count: 1,500,000 bytes arrive as
            // 1,048,576 and then 451,424, which gcount lets through.
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
                   in.gcount() > 0)
                crc = crc32Update(crc, buffer.data(), static_cast<std::size_t>(in.gcount()));
            tree.files[name] = {item.file_size(), crc};
        }
    }
    return tree;
}

void PrintTo(const FolderTree& tree, std::ostream* out) {
    for (const std::string& folder : tree.folders)
        *out << "\n  " << folder << "/";
    for (const auto& [name, file] : tree.files)
        *out << "\n  " << name << " (" << file.first << " bytes, CRC32 " << std::hex << file.second
             << std::dec << ")";
    for (const auto& [name, target] : tree.links)
        *out << "\n  " << name << " -> " << target;
}

} // namespace korvane::test
