#pragma once

#include "platform/drives.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <functional>
#include <span>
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

// The first disk, in inventory order, with room for the package: what the install will
// still write there (twice the package length, less the bytes packageBytes gives for that
// disk, which the package file in its install folder holds already) must be strictly less
// than its free space (read as signed). A disk whose package file holds the whole package
// (packageBytes equal to a positive length) has room whatever its free space. packageBytes
// is parallel to disks; missing entries are 0. An empty name when no disk has room. A
// length whose double does not fit in 64 bits fits on no disk; -1 (unknown) fits on any
// disk whose free space reads above -2.
std::string chooseDrive(const std::vector<storageInfo>& disks, std::int64_t packageLength,
                        std::span<const std::int64_t> packageBytes = {});

// The same, with each disk's package bytes measured: the size of packName's package file in
// that drive's install folder (0 when there is none).
std::string chooseDrive(const std::vector<storageInfo>& disks, std::int64_t packageLength,
                        std::string_view packName);

// Why no disk has room, in words, with the sizes: what the package needs (more than twice
// its length free, less what of it a drive holds) and the most that any disk has free, and
// where.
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
