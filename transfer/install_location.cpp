#include "transfer/install_location.hpp"

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "transfer/http_client.hpp"
#include "transfer/pack_name.hpp"
#include "transfer/part_record.hpp"
#include "transfer/resume_plan.hpp"
#include "transfer/size_text.hpp"

namespace korvane {

std::string folderStem(std::string_view packName) {
    std::size_t dot = packName.rfind('.');
    return std::string(dot == std::string_view::npos ? packName : packName.substr(0, dot));
}

std::string chooseDrive(const std::vector<storageInfo>& disks, std::int64_t packageLength) {
    std::int64_t needed = 0;
    if (__builtin_mul_overflow(packageLength, std::int64_t{2}, &needed))
        return {};
    for (const storageInfo& disk : disks) {
        if (static_cast<std::int64_t>(disk.FreeSpace) > needed)
            return disk.Name;
    }
    return {};
}

std::string noRoomMessage(const std::vector<storageInfo>& disks, std::int64_t packageLength,
                          std::string_view packName) {
    std::string message = "no drive has room for " + std::string(packName) + " (" +
                          bytesToSize(packageLength) + "): more than twice that must be free";
    const storageInfo* roomiest = nullptr;
    for (const storageInfo& disk : disks)
        if (roomiest == nullptr || disk.FreeSpace > roomiest->FreeSpace)
            roomiest = &disk;
    if (roomiest == nullptr)
        return message + ", and the Wine prefix has no drive";
    return message + ", and the most free is " +
           bytesToSize(static_cast<std::int64_t>(roomiest->FreeSpace)) + " on " + roomiest->Name;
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
