#include "transfer/download_switch.hpp"

#include <atomic>

namespace korvane {
namespace {
// On from the start: constant-initialised, so it holds before any code runs.
constinit std::atomic<DownloadSwitch> currentSwitch{DownloadSwitch::on};
// How often the switch has been turned off, so far.
constinit std::atomic<std::uint64_t> stops{0};
} // namespace

void setDownloadSwitch(DownloadSwitch state) {
    // Counted before the switch reads off, so that a download that sees it off also sees
    // the stop counted.
    if (state == DownloadSwitch::off)
        stops.fetch_add(1);
    currentSwitch.store(state);
}

DownloadSwitch downloadSwitch() {
    return currentSwitch.load();
}

StopSignal StopSignal::now() {
    return StopSignal(stops.load());
}

bool StopSignal::raised() const {
    return currentSwitch.load() == DownloadSwitch::off || stops.load() != stopsAtStart_;
}

} // namespace korvane
