#pragma once

#include <string_view>

// The ids of the launcher page's elements that the program touches (launcher.html), and the
// names of the functions the page's script calls. The page and the program must agree on
// them letter for letter; tests read them from here too.
namespace korvane::page {

inline constexpr std::string_view kFolderPath = "folderPath";  // install folder field
inline constexpr std::string_view kProgressBar = "speedValue"; // bar: width and label
inline constexpr std::string_view kSizeText = "totalVal";      // bytes done / total
inline constexpr std::string_view kInstallButton = "btnInstall";
inline constexpr std::string_view kStopButton = "stopBtn";
inline constexpr std::string_view kGiftButton = "gift";
inline constexpr std::string_view kAdsFrame = "adsFrame";
inline constexpr std::string_view kCloseButton = "top-close";
inline constexpr std::string_view kMinimiseButton = "top-min";

inline constexpr std::string_view kInstallFunction = "installPack";
inline constexpr std::string_view kOpenAdsFunction = "handleOpenAds";

} // namespace korvane::page
