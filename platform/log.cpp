#include "platform/log.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace korvane {
namespace {

std::string stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
    return std::string(buffer, length);
}

void writeEntry(std::string_view message, LineBreaks lineBreaks) {
    std::string entry = stamp();
    entry.append(escapeControls(message, lineBreaks));
    // Output that brings its own line break is not given a second one.
    if (!entry.ends_with('\n'))
        entry.push_back('\n');
    // One write per entry keeps concurrent entries whole.
    writeToStandardError(entry);
}

} // namespace

void writeToStandardError(std::string_view text) {
    // The log is where failures go; one that cannot be written has nowhere left to go.
    writeAll(STDERR_FILENO, text);
}

void logLine(std::string_view message) {
    writeEntry(message, LineBreaks::escape);
}

void logProgramOutput(std::string_view output) {
    writeEntry(output, LineBreaks::keep);
}

void logPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    writeEntry(text, LineBreaks::escape);
}

void exitNow(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace korvane
