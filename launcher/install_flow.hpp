#pragma once

#include "launcher/reporters.hpp"
#include "transfer/download_switch.hpp"
#include "transfer/install_location.hpp"
#include "ui/engine.hpp"

#include <optional>
#include <string>

// One install, from the player's click to the hand-over to the game, as one sequence of
// steps. Each step returns its outcome; the sequence alone logs a step's failure and
// decides what follows: a fatal line, a plain line and the end of this link's install,
// or the next step.
namespace korvane {

// What an install takes from the click.
struct InstallRequest {
    // The install folder start-up discovery chose; empty when it found none, and then one
    // is chosen now from the drives as they are now.
    std::string startUpFolder;
    ProgressElements elements;
    std::optional<ui::Element> folderField; // shows a folder chosen now
    // The stop button's signal, taken at the click: it ends the install in any phase.
    StopSignal stop;
};

// A link that is ready to download: where its package goes and what the probes measured.
struct LinkInstall {
    std::string packageUrl;
    std::string packName;
    std::string savePath;
    InitFileSize sizes;
};

// The install, on the calling thread, which must not be the UI thread: the link lookup,
// then, for each usable link in page order, the drive choice and the length and resume
// probes, the download, the extraction, the signature check, the game's start and its
// shortcut. With several links each downloads beside the others, as the page lists them:
// the last one goes on on this thread, the earlier ones on threads of their own. A stop
// ends it quietly, in whichever step it comes. Returns only when no link got as far as
// the hand-over, which ends the process.
void runInstall(const InstallRequest& request);

// The steps before the download, for one link: where the package goes, then what is on
// disk and how long the package is. Nothing when the link is not to be installed (no drive
// with room, or stopped), having said why in the log; a failed probe is fatal.
std::optional<LinkInstall> prepareLink(const InstallRequest& request,
                                       const std::string& packageUrl);

// The steps from the download on, for one prepared link. Returns when the download was
// stopped or failed (said in the log); otherwise the process ends in the hand-over.
void installLink(const LinkInstall& link, const InstallRequest& request);

} // namespace korvane
