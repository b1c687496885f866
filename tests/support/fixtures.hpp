#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The shared test data beside the source tree (../shared/fixtures): real archives made by
// other packers. It is read where it lies, never copied into the project.
namespace korvane::test {

// The fixtures folder, or nullopt when ../shared is not beside the source tree.
std::optional<std::filesystem::path> sharedFixtures();

// The bytes of a uuencoded file ("begin MODE NAME" ... "end").
std::string uudecode(const std::string& text);

} // namespace korvane::test
