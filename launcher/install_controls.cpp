#include "launcher/install_controls.hpp"

#include "finish/game_start.hpp"
#include "finish/unrar_pack.hpp"
#include "platform/log.hpp"
#include "transfer/download.hpp"
#include "transfer/download_switch.hpp"
#include "transfer/install_location.hpp"
#include "transfer/link_discovery.hpp"
#include "transfer/size_text.hpp"

#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace korvane {
namespace {

struct ProgressElements {
    std::optional<ui::Element> speed;   // the progress bar
    std::optional<ui::Element> strong;  // the size text
    std::optional<ui::Element> stopBtn; // the stop button
};

void postStyle(const std::optional<ui::Element>& element, std::string_view name,
               std::string_view value) {
    if (element)
        ui::postStyle(*element, name, value);
}

void postContent(const std::optional<ui::Element>& element, std::string_view markup) {
    if (element)
        ui::postContent(*element, markup);
}

// Two links naming one package, or an install after a finished download, can each end with
// a final report for the same file. One extraction per package file is enough, and two
// writing the same files at once could hand a half-written game to the signature check.
bool claimExtraction(const std::string& packagePath) {
    static std::mutex mutex;
    static std::set<std::string> claimed;
    std::lock_guard lock(mutex);
    return claimed.insert(packagePath).second;
}

ProgressReporter extractionReporter(std::string savePath, std::int64_t totalSize,
                                    std::optional<ui::Element> speed) {
    return [savePath, totalSize, speed](std::int64_t count, const std::string& tag) {
        if (tag == "ok") {
            startKorvane(savePath);
            exitNow(0);
        }
        postStyle(speed, "width", percentageText(count, totalSize));
        postContent(speed, barLabelMarkup(count, totalSize));
    };
}

// One download's reporter. Block reports run as tasks of their own, on more than one
// thread, so they may arrive out of order and even after the final one. The shared state
// lets each see what has been shown: a count only grows within a download, so an older
// report than the one on the page is dropped, and after the end none is shown, so a late
// one cannot put download progress back over the extraction display.
ProgressReporter downloadReporter(std::int64_t downSize, std::int64_t totalSize,
                                  ProgressElements elements, std::string savePath) {
    struct State {
        std::mutex mutex;
        bool ended = false;
        std::int64_t shown = -1; // the newest count on the page
    };
    auto state = std::make_shared<State>();
    return [=](std::int64_t count, const std::string& tag) {
        std::lock_guard lock(state->mutex);
        if (state->ended)
            return;
        if (tag == kDownloadProgressTag && count < state->shown)
            return;
        state->shown = count;
        const std::int64_t done = downSize + count;
        postStyle(elements.speed, "width", percentageText(done, totalSize));
        postContent(elements.speed, barLabelMarkup(done, totalSize));
        postContent(elements.strong, sizeTextMarkup(done, totalSize));
        if (tag == kDownloadProgressTag)
            return;

        state->ended = true;
        logLine("下载完成");
        postContent(elements.strong, "<span>解压中</span>");
        postStyle(elements.speed, "width", "0%");
        postContent(elements.speed, "0%");
        if (elements.stopBtn)
            ui::postAttribute(*elements.stopBtn, "disabled", "disabled");
        if (!claimExtraction(savePath + "/" + tag)) {
            logLine("package " + savePath + "/" + tag + " is being extracted already");
            return;
        }
        // The extraction is long-lived and ends the process: it gets a thread of its own.
        std::thread(unRarPack, tag, savePath,
                    extractionReporter(savePath, totalSize, elements.speed))
            .detach();
    };
}

void installLink(const std::string& packageUrl, const std::string& savePath,
                 const ProgressElements& elements) {
    setDownloadSwitch(DownloadSwitch::on);
    InitFileSize sizes = getInitFileSize(packageUrl, savePath);
    ProgressReporter reporter =
        downloadReporter(sizes.localSize, sizes.packageLength, elements, savePath);
    // The worker waits for the package file's lock, so a stopped worker that is still
    // finishing its last block is never joined by a second writer.
    std::thread([packageUrl, savePath, reporter] {
        (void)downloadFile(packageUrl, savePath, reporter);
    }).detach();
}

} // namespace

void installPack(ui::Element root, const std::string& savePath) {
    ProgressElements elements{ui::findById(root, "speedValue"), ui::findById(root, "totalVal"),
                              ui::findById(root, "stopBtn")};
    if (auto install = ui::findById(root, "btnInstall"))
        ui::setStyle(*install, "display", "none");
    if (elements.stopBtn)
        ui::setStyle(*elements.stopBtn, "display", "block");
    getDownUrl([&](const std::string& packageUrl) { installLink(packageUrl, savePath, elements); });
}

void handlerClickInstall(ui::Window window, ui::Element root) {
    std::string savePath;
    if (auto field = ui::findById(root, "folderPath"))
        savePath = ui::readValueText(*field);
    ui::definePageFunction(
        window, "installPack",
        [root, savePath](std::span<const ui::Value>) -> std::optional<ui::Value> {
            installPack(root, savePath);
            return std::nullopt;
        });
}

void handleStopInstall(ui::Element root) {
    auto install = ui::findById(root, "btnInstall");
    auto stop = ui::findById(root, "stopBtn");
    if (!install || !stop)
        return;
    ui::onClick(*stop, [install = *install, stop = *stop] {
        ui::setStyle(install, "display", "block");
        ui::setStyle(stop, "display", "none");
        setDownloadSwitch(DownloadSwitch::off);
    });
}

} // namespace korvane
