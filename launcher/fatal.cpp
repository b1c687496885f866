/*
 * Logs the message first, because exitNow does not come back.
 */
#include "launcher/fatal.hpp"

#include "platform/log.hpp"

namespace korvane {

void logFatal(std::string_view message) {
    logLine(message);
    exitNow(1);
}

} // namespace korvane
