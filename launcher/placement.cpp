#include "launcher/placement.hpp"

#include "launcher/fatal.hpp"
#include "platform/log.hpp"
#include "transfer/install_location.hpp"
#include "transfer/pack_name.hpp"

namespace korvane {

std::optional<std::string> chooseInstallFolder(const std::string& packageUrl,
                                               const std::vector<storageInfo>& disks) {
    const std::string packName = getUrlPackName(packageUrl);
    const std::int64_t length = valueOrFatal(probePackageLength(packageUrl));
    const std::string drive = chooseDrive(disks, length, packName);
    if (drive.empty()) {
        logLine(noRoomMessage(disks, length, packName));
        return std::nullopt;
    }
    return installFolderFor(drive, packName);
}

} // namespace korvane
