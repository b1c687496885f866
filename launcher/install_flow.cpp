#include "launcher/install_flow.hpp"

#include "finish/game_start.hpp"
#include "finish/unrar_pack.hpp"
#include "launcher/fatal.hpp"
#include "launcher/placement.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "transfer/download.hpp"
#include "transfer/link_discovery.hpp"
#include "transfer/pack_name.hpp"
#include "transfer/package_validators.hpp"

#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

namespace korvane {
namespace {

// A request the player's stop ended: the install ends there, and that is no failure.
bool endedByStop(const Error& error) {
    return error.hasCode(ECANCELED);
}

// A stop before the download has nothing on the page to show for it; the log says where it
// came, so that a player's log tells a stopped install from one that found nothing.
void logStopped(std::string_view during) {
    logLine("install stopped during " + std::string(during));
}

// Wine's prefix booted ahead of the game's start; when it cannot be, the start only takes
// longer, so that is a plain line.
void warmGameStart() {
    if (auto prepared = prepareGameStart(); !prepared)
        logLine("the game's start was not prepared ahead (it will take longer): " +
                prepared.error().message);
}

// The drive choice: the folder start-up chose, or, when it found none (no publisher, no
// drive with room), one chosen now from the drives as they are now, shown in the field.
ErrorOr<Placement> placeLink(const InstallRequest& request, const std::string& packageUrl) {
    if (!request.startUpFolder.empty())
        return Placement{.folder = request.startUpFolder};
    Placement placed = TRY(chooseInstallFolder(packageUrl, readDiskInventory(),
                                               [&request] { return request.stop.raised(); }));
    if (placed.folder && request.folderField)
        ui::postValueText(*request.folderField, *placed.folder);
    return placed;
}

// Two links naming one package, or an install after a finished download, can each reach
// the extraction of the same file. One extraction per package file is enough, and two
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

// The last step: the game has been started, or refused; either way the launcher's work is
// done. The page's last figures go out once a frame; the window shows them before it goes.
[[noreturn]] void handOver() {
    if (!ui::waitForPosted(std::chrono::seconds(1)))
        logLine("the window did not take the last progress figures within a second");
    exitNow(0);
}

} // namespace

std::optional<LinkInstall> prepareLink(const InstallRequest& request,
                                       const std::string& packageUrl) {
    const auto stopped = [&request] { return request.stop.raised(); };
    const std::string probes = "the probes of " + packageUrl;
    if (stopped()) {
        logStopped(probes);
        return std::nullopt;
    }

    auto placed = placeLink(request, packageUrl);
    if (!placed && endedByStop(placed.error())) {
        logStopped(probes);
        return std::nullopt;
    }
    const Placement placement = valueOrFatal(std::move(placed));
    if (!placement.folder) {
        // The stop button brings the install button back.
        logLine(placement.noRoom);
        return std::nullopt;
    }
    const std::string& folder = *placement.folder;

    setDownloadSwitch(DownloadSwitch::on);
    auto probed = getInitFileSize(packageUrl, folder, stopped);
    if (!probed && endedByStop(probed.error())) {
        logStopped(probes);
        return std::nullopt;
    }
    LinkInstall link{.packageUrl = packageUrl,
                     .packName = getUrlPackName(packageUrl),
                     .savePath = folder,
                     .sizes = valueOrFatal(std::move(probed))};
    // Wine's prefix boots while the package downloads, so that the game starts at once.
    warmGameStart();
    return link;
}

void installLink(const LinkInstall& link, const InstallRequest& request) {
    // The download. A package file that cannot be had is fatal; anything else leaves the
    // file as it is for the next install to resume.
    ProgressReporter downloadProgress =
        downloadReporter(link.sizes.localSize, link.sizes.packageLength, request.elements);
    auto downloaded =
        downloadFile(link.packageUrl, link.savePath, downloadProgress,
                     {.expectedLength = link.sizes.packageLength, .stop = request.stop});
    if (!downloaded) {
        const DownloadError& failure = downloaded.error();
        if (failure.fault == DownloadFault::packageFile)
            logFatal(failure.error.message);
        logLine(failure.error.message);
        return;
    }
    if (*downloaded == DownloadEnd::stopped)
        return;
    logLine("下载完成");
    showExtractionStart(request.elements);

    // The extraction. A package that does not unpack ends the launcher with the extractor's
    // error; the game is not started from it.
    const std::string packagePath = link.savePath + "/" + link.packName;
    if (!claimExtraction(packagePath)) {
        logLine("package " + packagePath + " is being extracted already");
        return;
    }
    // The interpreter may have gone cold during a long download.
    warmGameStart();
    auto extracted =
        unRarPack(link.packName, link.savePath,
                  extractionReporter(link.sizes.packageLength, request.elements.speed));
    if (!extracted) {
        if (extracted.error().is(ErrorKind::damagedPackage))
            setDamagedPackageAside(packagePath);
        logFatal(extracted.error().message);
    }

    // The signature check, the game's start and its shortcut, then the hand-over.
    auto started = startKorvane(link.savePath);
    if (!started)
        logFatal("the game cannot be started: " + started.error().message);
    if (started->outcome == GameStart::Outcome::refused)
        logLine("not starting the game: " + started->refusal);
    // The game runs; a shortcut that could not be made is said, and the hand-over goes on.
    for (const Error& problem : started->shortcutProblems)
        logLine(problem.message);
    handOver();
}

void runInstall(const InstallRequest& request) {
    std::optional<LinkInstall> previous;
    const LinkLookup lookup = getDownUrl(
        [&](const std::string& packageUrl) {
            // Another link: the one before goes on beside it, on a thread of its own.
            if (previous) {
                std::thread(installLink, std::move(*previous), request).detach();
                previous.reset();
            }
            previous = prepareLink(request, packageUrl);
        },
        [&request] { return request.stop.raised(); });
    if (lookup == LinkLookup::stopped)
        logStopped("the link lookup");
    if (previous)
        installLink(*previous, request);
}

} // namespace korvane
