/*
 * Writes the message to standard error before showing the box, because MessageBoxW returns only
 * once the user has closed it.
 */
#include "platform/message_box.hpp"

#include "platform/log.hpp"
#include "platform/windows/wide.hpp"

#include <windows.h>

namespace korvane {

void showErrorBox(std::string_view title, std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    writeToStandardError(line);
    ::MessageBoxW(nullptr, windows::widen(message).c_str(), windows::widen(title).c_str(),
                  MB_OK | MB_ICONERROR);
}

} // namespace korvane
