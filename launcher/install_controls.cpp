#include "launcher/install_controls.hpp"

#include "launcher/install_flow.hpp"
#include "launcher/page/page_ids.hpp"
#include "transfer/download_switch.hpp"

#include <thread>

namespace korvane {

void installPack(ui::Element root, const std::string& savePath) {
    ProgressElements elements{ui::findById(root, page::kProgressBar),
                              ui::findById(root, page::kSizeText),
                              ui::findById(root, page::kStopButton)};
    if (auto install = ui::findById(root, page::kInstallButton))
        ui::setStyle(*install, "display", "none");
    if (elements.stopBtn)
        ui::setStyle(*elements.stopBtn, "display", "block");
    // The stop signal is taken here, at the click, so that a stop pressed at any moment
    // after it ends this install, whichever step it is in; the switch goes on first, as a
    // stop before this click must not end it.
    setDownloadSwitch(DownloadSwitch::on);
    InstallRequest request{.startUpFolder = savePath,
                           .elements = elements,
                           .folderField = ui::findById(root, page::kFolderPath),
                           .stop = StopSignal::now()};
    // The lookup and the probes wait on the network: the window keeps answering meanwhile.
    std::thread(runInstall, std::move(request)).detach();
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
