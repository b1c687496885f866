#include "launcher/install_controls.hpp"

#include "finish/game_start.hpp"
#include "launcher/fatal.hpp"
#include "launcher/page/page_ids.hpp"
#include "launcher/placement.hpp"
#include "launcher/reporters.hpp"
#include "platform/log.hpp"
#include "transfer/download.hpp"
#include "transfer/download_switch.hpp"
#include "transfer/install_location.hpp"
#include "transfer/link_discovery.hpp"

#include <thread>

namespace korvane {
namespace {

// The download step of the flow, on a thread of its own: every way it can end is said
// here, once. A package file that cannot be had is fatal; anything else leaves the file
// as it is for the next install to resume.
void runDownload(const std::string& packageUrl, const std::string& savePath,
                 const ProgressReporter& reporter, const DownloadOptions& options) {
    auto downloaded = downloadFile(packageUrl, savePath, reporter, options);
    if (downloaded)
        return; // finished (the reporter has taken over), or stopped by the player
    const DownloadError& failure = downloaded.error();
    if (failure.fault == DownloadFault::packageFile)
        logFatal(failure.error.message);
    logLine(failure.error.message);
}

// The install folder read at start-up, or, when start-up found none (no publisher, no
// drive with room), one chosen now from the drives as they are now; shown in the field.
std::optional<std::string> installFolder(const std::string& packageUrl, const std::string& savePath,
                                         ui::Element root) {
    if (!savePath.empty())
        return savePath;
    std::optional<std::string> chosen = chooseInstallFolder(packageUrl, readDiskInventory());
    if (chosen)
        if (auto field = ui::findById(root, page::kFolderPath))
            ui::setValueText(*field, *chosen);
    return chosen;
}

void installLink(const std::string& packageUrl, const std::string& startUpFolder, ui::Element root,
                 const ProgressElements& elements) {
    std::optional<std::string> folder = installFolder(packageUrl, startUpFolder, root);
    if (!folder)
        return; // said why; the stop button brings the install button back
    const std::string& savePath = *folder;
    setDownloadSwitch(DownloadSwitch::on);
    InitFileSize sizes = valueOrFatal(getInitFileSize(packageUrl, savePath));
    ProgressReporter reporter =
        downloadReporter(sizes.localSize, sizes.packageLength, elements, savePath);
    // The stop signal is taken here, on the UI thread, so a stop pressed before the thread
    // runs still ends it. The worker waits for the package file's lock, so a stopped worker
    // that is still finishing its last block is never joined by a second writer.
    DownloadOptions options{.expectedLength = sizes.packageLength, .stop = StopSignal::now()};
    prepareGameStart();
    std::thread(runDownload, packageUrl, savePath, std::move(reporter), options).detach();
}

} // namespace

void installPack(ui::Element root, const std::string& savePath) {
    ProgressElements elements{ui::findById(root, page::kProgressBar),
                              ui::findById(root, page::kSizeText),
                              ui::findById(root, page::kStopButton)};
    if (auto install = ui::findById(root, page::kInstallButton))
        ui::setStyle(*install, "display", "none");
    if (elements.stopBtn)
        ui::setStyle(*elements.stopBtn, "display", "block");
    getDownUrl(
        [&](const std::string& packageUrl) { installLink(packageUrl, savePath, root, elements); });
}

void handlerClickInstall(ui::Window window, ui::Element root) {
    std::string savePath;
    if (auto field = ui::findById(root, page::kFolderPath))
        savePath = ui::readValueText(*field);
    ui::definePageFunction(
        window, std::string(page::kInstallFunction),
        [root, savePath](std::span<const ui::Value>) -> std::optional<ui::Value> {
            installPack(root, savePath);
            return std::nullopt;
        });
}

void handleStopInstall(ui::Element root) {
    auto install = ui::findById(root, page::kInstallButton);
    auto stop = ui::findById(root, page::kStopButton);
    if (!install || !stop)
        return;
    ui::onClick(*stop, [install = *install, stop = *stop] {
        ui::setStyle(install, "display", "block");
        ui::setStyle(stop, "display", "none");
        setDownloadSwitch(DownloadSwitch::off);
    });
}

} // namespace korvane
