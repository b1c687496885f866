#include "transfer/download_switch.hpp"

#include <atomic>

namespace korvane {
namespace {
// On from the start: constant-initialised, so it holds before any code runs.
constinit std::atomic<DownloadSwitch> currentSwitch{DownloadSwitch::on};
} // namespace

void setDownloadSwitch(DownloadSwitch state) {
    currentSwitch.store(state);
}

DownloadSwitch downloadSwitch() {
    return currentSwitch.load();
}

} // namespace korvane
