#pragma once

#include <filesystem>
#include <string>
#include <vector>

// RarLab's own rar and unrar (Debian's non-free component, tools/setup.sh), where the
// machine has them: real packages made by RAR's packer, and RAR's own verdict on one.
namespace korvane::test {

// Why rar and unrar cannot be used here, or empty.
std::string rarLabUnavailable();

// Packs files (paths relative to folder, folders recursed) into a RAR 5 archive at
// archive, compressed at RAR's best; false, saying why in why, when rar fails.
bool rarLabPack(const std::filesystem::path& folder, const std::vector<std::string>& files,
                const std::filesystem::path& archive, std::string& why);
// The same with rar's own switches (compression, solid, hashes, links, ...) in place of
// RAR's best compression.
bool rarLabPackWith(const std::filesystem::path& folder, const std::vector<std::string>& files,
                    const std::filesystem::path& archive, const std::vector<std::string>& switches,
                    std::string& why);

// "unrar x" of the archive into folder (made when missing), replacing what is there and
// asking for no password: unrar's exit status (0 for success, 2 for a fatal error, 3 for a
// CRC error, 10 for no files, 11 for a password) and its words.
struct RarLabExtraction {
    int status = -1;
    std::string output;
};
RarLabExtraction rarLabExtract(const std::filesystem::path& archive,
                               const std::filesystem::path& folder);

// unrar's exit status for "unrar t" of the archive: 0 when it finds it sound, 3 for a CRC
// error (a damaged header among them), others for other faults.
int rarLabTest(const std::filesystem::path& archive);

} // namespace korvane::test
