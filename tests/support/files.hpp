#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

// Whole files in and out, for tests that set files up and read back what a program wrote.
namespace korvane::test {

// The bytes of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Replaces the file's content with bytes.
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// Waits, up to limit, until the file (that a program writes meanwhile) holds at least size
// bytes, looking every poll; whether it did.
bool waitForFileSize(const std::filesystem::path& path, std::uintmax_t size,
                     std::chrono::milliseconds limit = std::chrono::seconds(30),
                     std::chrono::milliseconds poll = std::chrono::milliseconds(20));

// Writes a shell script only its owner may run, creating its folder first.
void writeScript(const std::filesystem::path& path, const std::string& text);

} // namespace korvane::test
