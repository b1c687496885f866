/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged, and polls for a file that
 * another program is still writing.
 */
#include "support/files.hpp"

#include <fstream>
#include <iterator>
#include <thread>

namespace korvane::test {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool waitForFileSize(const std::filesystem::path& path, std::uintmax_t size,
                     std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    for (auto deadline = std::chrono::steady_clock::now() + limit;;
         std::this_thread::sleep_for(poll)) {
        std::error_code error;
        // On failure, such as a file not yet created, file_size returns the largest uintmax_t,
        // which passes the comparison, so error has to be checked too.
        if (std::filesystem::file_size(path, error) >= size && !error)
            return true;
        // Checked after the look, so even a zero limit looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

void writeScript(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, "#!/bin/sh\n" + text);
    // Replaces the whole mode: group and others lose their bits.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

} // namespace korvane::test
