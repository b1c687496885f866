#pragma once

#include "platform/drives.hpp"
#include "platform/error.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// Where a package link goes, or why it can go nowhere.
struct Placement {
    std::optional<std::string> folder;
    std::string noRoom; // without a folder: which drives have how much, against the need
};

// The install folder for a package link: the package file name's stem on the first drive,
// in inventory order, with room for what the install will still write there (chooseDrive).
// When no drive has room there is no folder, and noRoom says why for the log: nothing is
// ever placed outside a drive of the prefix. The error is the length request's (a stop
// given through cancelled ends it with ECANCELED).
ErrorOr<Placement> chooseInstallFolder(const std::string& packageUrl,
                                       const std::vector<storageInfo>& disks,
                                       const std::function<bool()>& cancelled = {});

} // namespace korvane
