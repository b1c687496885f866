#include "launcher/reporters.hpp"

#include "finish/extract_archive.hpp"
#include "finish/game_start.hpp"
#include "finish/unrar_pack.hpp"
#include "launcher/fatal.hpp"
#include "launcher/page_text.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "transfer/package_validators.hpp"
#include "transfer/size_text.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace korvane {
namespace {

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

// A package whose own bytes are wrong would look complete to the next install, which
// would extract it again and fail again: it is moved aside, with the validators kept for
// its resume, so that the next install downloads it anew.
void setDamagedPackageAside(const std::string& packagePath) {
    const std::string aside = packagePath + ".damaged";
    if (auto moved = renameFile(packagePath, aside); !moved) {
        logLine("cannot set the damaged package aside: " + moved.error().message);
        return;
    }
    if (auto removed = removeFile(validatorsPath(packagePath)); !removed)
        logLine("the damaged package's resume record stays: " + removed.error().message);
    logLine("damaged package " + packagePath + " set aside as " + aside +
            "; the next install downloads it anew");
}

// The extraction step of the flow, on a thread of its own: a package that does not unpack
// ends the launcher with the extractor's error; the game is not started from it.
void runExtraction(std::string packName, std::string savePath, ProgressReporter reporter) {
    // The interpreter may have gone cold during a long download.
    prepareGameStart();
    if (auto extracted = unRarPack(packName, savePath, std::move(reporter)); !extracted) {
        if (extracted.error().is(ErrorKind::damagedPackage))
            setDamagedPackageAside(savePath + "/" + packName);
        logFatal(extracted.error().message);
    }
}

// The hand-over step: the game is started (or refused), then the launcher's work is done.
[[noreturn]] void handOver(const std::string& savePath) {
    if (auto started = startKorvane(savePath); !started)
        logFatal(started.error().message);
    // The page's last figures go out once a frame; the window shows them before it goes.
    if (!ui::waitForPosted(std::chrono::seconds(1)))
        logLine("the window did not take the last progress figures within a second");
    exitNow(0);
}

} // namespace

ProgressReporter extractionReporter(std::string savePath, std::int64_t totalSize,
                                    std::optional<ui::Element> speed) {
    return [savePath, totalSize, speed](std::int64_t count, const std::string& tag) {
        if (tag == kExtractedTag)
            handOver(savePath);
        // The folder's bytes are set against the package's length: a compressed package
        // unpacks to more, and what an earlier install left counts too. The bar stops full.
        const std::int64_t shown = totalSize > 0 ? std::min(count, totalSize) : count;
        postStyle(speed, "width", percentageText(shown, totalSize));
        postContent(speed, barLabelMarkup(shown, totalSize));
    };
}

// Block reports run as tasks of their own, on more than one thread, so they may arrive out
// of order and even after the final one. The shared state lets each see what has been
// shown: a count only grows within a download, so an older report than the one on the page
// is dropped, and after the end none is shown, so a late one cannot put download progress
// back over the extraction display.
ProgressReporter downloadReporter(std::int64_t downSize, std::int64_t totalSize,
                                  ProgressElements elements, std::string savePath) {
    struct State {
        std::mutex mutex;
        bool ended = false;
        // The newest count on the page; a download that starts its file over counts up
        // from below zero.
        std::int64_t shown = std::numeric_limits<std::int64_t>::min();
    };
    auto state = std::make_shared<State>();
    return [=](std::int64_t count, const std::string& tag) {
        std::lock_guard lock(state->mutex);
        if (state->ended)
            return;
        if (tag == kDownloadingTag && count < state->shown)
            return;
        state->shown = count;
        const std::int64_t done = downSize + count;
        postStyle(elements.speed, "width", percentageText(done, totalSize));
        postContent(elements.speed, barLabelMarkup(done, totalSize));
        postContent(elements.strong, sizeTextMarkup(done, totalSize));
        if (tag == kDownloadingTag)
            return;

        state->ended = true;
        logLine("下载完成");
        postContent(elements.strong, kExtractingMarkup);
        postStyle(elements.speed, "width", "0%");
        postContent(elements.speed, "0%");
        if (elements.stopBtn)
            ui::postAttribute(*elements.stopBtn, "disabled", "disabled");
        if (!claimExtraction(savePath + "/" + tag)) {
            logLine("package " + savePath + "/" + tag + " is being extracted already");
            return;
        }
        // The extraction is long-lived and ends the process: it gets a thread of its own.
        std::thread(runExtraction, tag, savePath,
                    extractionReporter(savePath, totalSize, elements.speed))
            .detach();
    };
}

} // namespace korvane
