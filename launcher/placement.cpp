#include "launcher/placement.hpp"

#include "transfer/install_location.hpp"
#include "transfer/pack_name.hpp"

namespace korvane {

ErrorOr<Placement> chooseInstallFolder(const std::string& packageUrl,
                                       const std::vector<storageInfo>& disks,
                                       const std::function<bool()>& cancelled) {
    const std::string packName = getUrlPackName(packageUrl);
    const std::int64_t length = TRY(probePackageLength(packageUrl, cancelled));
    const std::string drive = chooseDrive(disks, length, packName);
    if (drive.empty())
        return Placement{.noRoom = noRoomMessage(disks, length, packName)};
    return Placement{.folder = installFolderFor(drive, packName)};
}

} // namespace korvane
