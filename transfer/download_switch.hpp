#pragma once

// The process-wide download switch: the install sets it on before each download, the
// stop button sets it off, and every download worker reads it before each block.
namespace korvane {

enum class DownloadSwitch : bool { off = false, on = true };

void setDownloadSwitch(DownloadSwitch state);
DownloadSwitch downloadSwitch();

} // namespace korvane
