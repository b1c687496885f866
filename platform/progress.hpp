#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace korvane {

// Receives a byte count and a tag: "null" while a download runs, the package file name
// when it has ended, "now" while an extraction runs and "ok" when it has ended.
using ProgressReporter = std::function<void(std::int64_t count, const std::string& tag)>;

inline constexpr const char* kDownloadProgressTag = "null";

} // namespace korvane
