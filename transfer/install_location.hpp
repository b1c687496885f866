#pragma once

#include "platform/drives.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Where the package goes, and how much of it is there already.
namespace korvane {

struct InitFileSize {
    std::int64_t localSize = 0;     // bytes the package file holds
    std::int64_t packageLength = 0; // the server's content length, -1 when it gives none
};

// The package file name without its last extension: "a.b.rar" gives "a.b".
std::string folderStem(std::string_view packName);

// The first disk, in inventory order, whose free space (read as signed) is strictly
// greater than twice the package length; an empty name when none is. A length whose
// double does not fit in 64 bits fits on no disk.
std::string chooseDrive(const std::vector<storageInfo>& disks, std::int64_t packageLength);

// Why no disk has room, in words, with the sizes: what the package needs (more than twice
// its length free) and the most that any disk has free, and where.
std::string noRoomMessage(const std::vector<storageInfo>& disks, std::int64_t packageLength,
                          std::string_view packName);

// Drive name, "/", folder stem: "D:" and "pack_2.rar" give "D:/pack_2".
std::string installFolderFor(std::string_view driveName, std::string_view packName);

// The package's whole length (-1 when the server gives none), asked for without
// downloading the package: the first byte's range gives it, or failing that the head of
// the whole answer, or of a HEAD request. The error when a request fails.
// cancelled, when given, ends the requests as RequestOptions::cancelled does (ECANCELED).
ErrorOr<std::int64_t> probePackageLength(std::string_view packageUrl,
                                         const std::function<bool()>& cancelled = {});

// Makes sure the install folder (one level) and the package file exist, measures the
// file and asks the server for the package length, holding the file open across the
// request. Fails when the file cannot be opened or measured, or the request fails (or is
// cancelled, as probePackageLength says).
ErrorOr<InitFileSize> getInitFileSize(std::string_view packageUrl, std::string_view installFolder,
                                      const std::function<bool()>& cancelled = {});

} // namespace korvane
