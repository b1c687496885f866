#pragma once

#include "platform/drives.hpp"
#include "platform/error.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// The install folder for a package link: the package file name's stem on the first drive,
// in inventory order, with room for what the install will still write there (chooseDrive).
// When no drive has room the log says why, with the sizes, and there is no folder: nothing
// is ever placed outside a drive of the prefix. The error is the length request's (a stop
// given through cancelled ends it with ECANCELED).
ErrorOr<std::optional<std::string>>
chooseInstallFolder(const std::string& packageUrl, const std::vector<storageInfo>& disks,
                    const std::function<bool()>& cancelled = {});

} // namespace korvane
