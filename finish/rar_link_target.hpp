#pragma once

#include "finish/rar_checksums.hpp"
#include "platform/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::extract {

// A link entry's target, read from the package itself. RAR keeps a link's target as the
// entry's data, stored as it is (RarLab's extractor reads it so), and UnRAR hands out no
// data for a link when it tests a package; so it is read where the listing found the
// entry's data and checked against the entry's CRC32. archivePath names the package in
// messages.
ErrorOr<std::string> readRarLinkTarget(const std::filesystem::path& nativeArchive,
                                       std::string_view archivePath, const RarFileHeader& link);

} // namespace korvane::extract
