#pragma once

#include <cstdint>
#include <string>

// The texts the progress display shows: sizes in binary units and whole percentages.
namespace korvane {

// A byte count in the largest unit of {Bytes, KB, MB, GB, TB} (factor 1024) whose value
// is at least one, with three decimals: 1536 -> "1.500 KB", 0 -> "0 Bytes". The unit is
// picked from the count before rounding, so 1073741823 shows as "1024.000 MB". The output
// does not depend on the locale.
// A negative count (a server that announces no length hands -1 through) shows as "未知"
// ("unknown"). Counts from 1024^5 upward stay in TB: INT64_MAX -> "8388608.000 TB".
std::string bytesToSize(std::int64_t n);

// done * 100 / total, truncated toward zero and not clamped: a download that outgrew
// its announced length reads above 100. An unknown or empty total (<= 0) reads 0; a
// product beyond the 64-bit range saturates instead of wrapping.
std::int64_t percentage(std::int64_t done, std::int64_t total);

// "<P>%", P as percentage() gives it.
std::string percentageText(std::int64_t done, std::int64_t total);

} // namespace korvane
