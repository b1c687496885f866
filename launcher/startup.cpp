#include "launcher/startup.hpp"

#include "launcher/external_links.hpp"
#include "launcher/fatal.hpp"
#include "launcher/install_controls.hpp"
#include "launcher/page/launcher_page.hpp"
#include "launcher/page/page_ids.hpp"
#include "launcher/page_text.hpp"
#include "launcher/placement.hpp"
#include "platform/log.hpp"
#include "platform/message_box.hpp"
#include "transfer/http_client.hpp"
#include "transfer/install_location.hpp"
#include "transfer/link_discovery.hpp"
#include "transfer/size_text.hpp"

namespace korvane {

void initDownSize(ui::Element root, const std::vector<storageInfo>& disks) {
    // Nothing can stop it (the window is not shown yet), so the lookup always ends done.
    getDownUrl([&](const std::string& packageUrl) {
        // Without a drive with room nothing is created: the field stays empty, and the
        // install chooses again when the player asks for it.
        const Placement placed = valueOrFatal(chooseInstallFolder(packageUrl, disks));
        if (!placed.folder) {
            logLine(placed.noRoom);
            return;
        }
        const std::string& folder = *placed.folder;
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
    valueOrFatal(http::checkClientSetup());
    const std::vector<storageInfo> disks = readDiskInventory();

    // The first engine call opens the engine module; without it there is no window to
    // say anything in, so the player gets a message box.
    if (!ui::engineAvailable()) {
        showErrorBox("Error", ui::engineMissingMessage());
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
