#pragma once

// The words of every failure of the extraction, naming the entry (or the one read last)
// and the package.

#include "platform/error.hpp"

#include <string>
#include <string_view>

struct archive;

namespace korvane::extract {

std::unexpected<Error> entryFailure(std::string_view archivePath, std::string_view name,
                                    std::string_view why);
// A damaged entry (its data or header do not hold together) carries kDamagedPackage as its
// code, as does every failure to read the package's headers.
std::unexpected<Error> damagedEntry(std::string_view archivePath, std::string_view name,
                                    std::string_view why);
std::unexpected<Error> readFailure(std::string_view archivePath, std::string_view lastName,
                                   std::string_view why);

// libarchive's own words, or the system's when it has none; never a bare "unknown error".
std::string libarchiveMessage(archive* a);

} // namespace korvane::extract
