#include "transfer/install_location.hpp"

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "transfer/http_client.hpp"
#include "transfer/pack_name.hpp"
#include "transfer/part_record.hpp"
#include "transfer/resume_plan.hpp"
#include "transfer/size_text.hpp"

#include <algorithm>
#include <filesystem>

namespace korvane {

std::string folderStem(std::string_view packName) {
    std::size_t dot = packName.rfind('.');
    return std::string(dot == std::string_view::npos ? packName : packName.substr(0, dot));
}

namespace {

// The bytes that the package file in the drive's install folder holds: room the download
// reuses, whether they are the package's beginning or a file it starts over. A download
// over several connections writes its parts where they belong, so an unfinished one's file
// may be as long as the package while only its record's ranges are on the disk.
std::int64_t packageBytesOn(std::string_view driveName, std::string_view packName) {
    const std::string packagePath =
        installFolderFor(driveName, packName) + "/" + std::string(packName);
    std::error_code error;
    const std::filesystem::path native = toNativePath(packagePath);
    if (!std::filesystem::is_regular_file(native, error))
        return 0;
    const std::uintmax_t size = std::filesystem::file_size(native, error);
    return error ? 0 : packageBytesOnDisk(packagePath, static_cast<std::int64_t>(size));
}

std::vector<std::int64_t> packageBytesOnEach(const std::vector<storageInfo>& disks,
                                             std::string_view packName) {
    std::vector<std::int64_t> bytes;
    for (const storageInfo& disk : disks)
        bytes.push_back(packageBytesOn(disk.Name, packName));
    return bytes;
}

bool hasRoom(const storageInfo& disk, std::int64_t packageLength, std::int64_t onDisk) {
    if (packageLength > 0 && onDisk == packageLength)
        return true;
    std::int64_t needed = 0;
    if (__builtin_mul_overflow(packageLength, std::int64_t{2}, &needed))
        return false;
    if (packageLength > 0)
        needed -= std::max<std::int64_t>(onDisk, 0);
    return static_cast<std::int64_t>(disk.FreeSpace) > needed;
}

} // namespace

std::string chooseDrive(const std::vector<storageInfo>& disks, std::int64_t packageLength,
                        std::span<const std::int64_t> packageBytes) {
    for (std::size_t i = 0; i < disks.size(); ++i) {
        if (hasRoom(disks[i], packageLength, i < packageBytes.size() ? packageBytes[i] : 0))
            return disks[i].Name;
    }
    return {};
}

std::string chooseDrive(const std::vector<storageInfo>& disks, std::int64_t packageLength,
                        std::string_view packName) {
    return chooseDrive(disks, packageLength, packageBytesOnEach(disks, packName));
}

std::string noRoomMessage(const std::vector<storageInfo>& disks, std::int64_t packageLength,
                          std::string_view packName) {
    std::string message = "no drive has room for " + std::string(packName) + " (" +
                          bytesToSize(packageLength) + "): more than twice that must be free";
    const std::vector<std::int64_t> onDisk = packageBytesOnEach(disks, packName);
    const storageInfo* roomiest = nullptr;
    std::int64_t roomiestHolds = 0;
    for (std::size_t i = 0; i < disks.size(); ++i)
        if (roomiest == nullptr || disks[i].FreeSpace > roomiest->FreeSpace) {
            roomiest = &disks[i];
            roomiestHolds = onDisk[i];
        }
    if (roomiest == nullptr)
        return message + ", and the Wine prefix has no drive";
    message += ", less what of it a drive holds already, and the most free is " +
               bytesToSize(static_cast<std::int64_t>(roomiest->FreeSpace)) + " on " +
               roomiest->Name;
    if (roomiestHolds > 0)
        message += ", which holds " + bytesToSize(roomiestHolds) + " of it";
    return message;
}

std::string installFolderFor(std::string_view driveName, std::string_view packName) {
    return std::string(driveName) + "/" + folderStem(packName);
}

ErrorOr<std::int64_t> probePackageLength(std::string_view packageUrl,
                                         const std::function<bool()>& cancelled) {
    // The first byte alone: the answer's Content-Range gives the whole length without the
    // package coming along. A server that ignores the range answers with the whole package,
    // whose head has the length; the transfer is dropped before its body is read.
    {
        http::Response ranged =
            TRY(http::get(packageUrl, {.rangeStart = 0, .rangeEnd = 0, .cancelled = cancelled}));
        // 416 is an empty package: not even a first byte ("bytes */0").
        if (ranged.status() == 206 || ranged.status() == 416) {
            auto range = parseContentRange(ranged.header("content-range").value_or(""));
            if (range && range->total)
                return *range->total;
        } else if (ranged.status() == 200 && ranged.contentLength() >= 0) {
            return ranged.contentLength();
        }
    }
    // An answer that says nothing of the whole: the head of a plain request does.
    http::Response head =
        TRY(http::get(packageUrl, {.method = http::Method::head, .cancelled = cancelled}));
    return head.contentLength();
}

ErrorOr<InitFileSize> getInitFileSize(std::string_view packageUrl, std::string_view installFolder,
                                      const std::function<bool()>& cancelled) {
    std::string packName = getUrlPackName(packageUrl);
    if (!isOnDrive(installFolder))
        return fail("install folder \"" + std::string(installFolder) +
                    "\" is on no drive of the Wine prefix; nothing is written there");
    // A folder that cannot be made shows up as the open below failing; its own error then
    // says why.
    ErrorOr<void> folder;
    if (!isDirExists(installFolder))
        folder = createDirectory(installFolder);

    auto file = OpenFile::openReadWrite(std::string(installFolder) + "/" + packName);
    if (!file) {
        if (!folder)
            file.error().message += " (" + folder.error().message + ")";
        return std::unexpected(std::move(file).error());
    }
    const std::int64_t size = TRY(file->size());
    // A split download that did not finish has a record of which parts are done.
    InitFileSize result{.localSize =
                            packageBytesOnDisk(std::string(installFolder) + "/" + packName, size)};
    result.packageLength = TRY(probePackageLength(packageUrl, cancelled));
    return result; // the file closes here, after the request
}

} // namespace korvane
