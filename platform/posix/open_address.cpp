#include "platform/open_address.hpp"

#include "platform/process.hpp"

namespace korvane {

ErrorOr<void> openAddress(std::string_view address) {
    // xdg-open asks the desktop for the default handler, as "start" does on Windows.
    return spawnDetached("xdg-open", {std::string(address)});
}

} // namespace korvane
