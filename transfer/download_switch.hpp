#pragma once

#include <cstdint>

// The process-wide download switch: the install sets it on before each download, the
// stop button sets it off, and every download worker looks at it before each block and
// while it waits for the server.
namespace korvane {

enum class DownloadSwitch : bool { off = false, on = true };

void setDownloadSwitch(DownloadSwitch state);
DownloadSwitch downloadSwitch();

// One download's view of the switch, taken when the download is started: raised once the
// switch is off, and also once it has been turned off at any moment since, even if a new
// install has turned it on again. A stop always ends the downloads that were running when
// it was pressed, however quickly the player presses install again.
class StopSignal {
  public:
    static StopSignal now();
    bool raised() const;

  private:
    explicit StopSignal(std::uint64_t stops) : stopsAtStart_(stops) {}
    std::uint64_t stopsAtStart_;
};

} // namespace korvane
