#include "launcher/startup.hpp"

#include "launcher/external_links.hpp"
#include "launcher/fatal.hpp"
#include "launcher/install_controls.hpp"
#include "launcher/page/launcher_page.hpp"
#include "launcher/page/page_ids.hpp"
#include "launcher/page_text.hpp"
#include "platform/log.hpp"
#include "platform/message_box.hpp"
#include "transfer/install_location.hpp"
#include "transfer/link_discovery.hpp"
#include "transfer/pack_name.hpp"
#include "transfer/size_text.hpp"

namespace korvane {

void initDownSize(ui::Element root, const std::vector<storageInfo>& disks) {
    getDownUrl([&](const std::string& packageUrl) {
        std::string packName = getUrlPackName(packageUrl);
        // This length only picks the drive; the probe below asks again for the display.
        std::int64_t probedLength = valueOrFatal(probePackageLength(packageUrl));
        std::string folder = installFolderFor(chooseDrive(disks, probedLength), packName);
        if (auto field = ui::findById(root, page::kFolderPath))
            ui::setValueText(*field, folder);

        InitFileSize sizes = valueOrFatal(getInitFileSize(packageUrl, folder));
        if (auto speed = ui::findById(root, page::kProgressBar)) {
            ui::postStyle(*speed, "width", percentageText(sizes.localSize, sizes.packageLength));
            ui::postContent(*speed, barLabelMarkup(sizes.localSize, sizes.packageLength));
        }
        if (auto total = ui::findById(root, page::kSizeText))
            ui::postContent(*total, sizeTextMarkup(sizes.localSize, sizes.packageLength));
    });
}

int runLauncher() {
    const std::vector<storageInfo> disks = readDiskInventory();

    // The first engine call opens the engine module; without it there is no window to
    // say anything in, so the player gets a message box.
    if (!ui::engineAvailable()) {
        showErrorBox("Error", "Sciter engine not found, quiting");
        return -1;
    }
    ui::Window window = valueOrFatal(ui::createMainWindow());
    if (!ui::loadPage(window, launcherPage()))
        logFatal("the launcher page could not be loaded into the window");
    auto root = ui::rootElement(window);
    if (!root)
        logFatal("the launcher page has no root element");

    initDownSize(*root, disks);
    handlerClickInstall(window, *root);
    handleStopInstall(*root);
    handlerOpenUrl(*root);
    handlerOpenAds(window);

    ui::showWindow(window);
    ui::runLoop(window);
    return 0;
}

} // namespace korvane
