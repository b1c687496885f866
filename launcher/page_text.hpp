#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The markup the launcher puts into the page's progress bar and size text. The texts
// themselves come from transfer/size_text; this is the page's wrapping of them.
namespace korvane {

// The progress bar's label: "<span>P%</span>".
std::string barLabelMarkup(std::int64_t done, std::int64_t total);

// "<span>done/total</span>", both as bytesToSize() writes them.
std::string sizeTextMarkup(std::int64_t done, std::int64_t total);

// What the size text says while the package is being unpacked.
inline constexpr std::string_view kExtractingMarkup = "<span>解压中</span>";

} // namespace korvane
