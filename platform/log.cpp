#include "platform/log.hpp"

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "platform/user_folders.hpp"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

namespace korvane {
namespace {

// This run's file and the four before it (launcher.1.log, the newest, to launcher.4.log).
constexpr int kKeptRuns = 5;

// The entries' order is the same on both outputs because one lock covers both writes.
// Never destroyed: entries may still come from other threads while the process ends.
struct LogOutputs {
    std::timed_mutex lock;
    std::optional<OpenFile> file;
};

LogOutputs& outputs() {
    static LogOutputs* const shared = new LogOutputs;
    return *shared;
}

std::string stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
    return std::string(buffer, length);
}

std::string entryOf(std::string_view message, LineBreaks lineBreaks) {
    std::string entry = stamp();
    entry.append(escapeControls(message, lineBreaks));
    // Output that brings its own line break is not given a second one.
    if (!entry.ends_with('\n'))
        entry.push_back('\n');
    return entry;
}

void writeEntry(std::string_view message, LineBreaks lineBreaks) {
    const std::string entry = entryOf(message, lineBreaks);
    LogOutputs& out = outputs();
    std::lock_guard held(out.lock);
    // One write per entry and output keeps concurrent entries whole.
    writeToStandardError(entry);
    if (!out.file)
        return;
    if (auto written = out.file->write(entry); !written) {
        out.file.reset();
        writeToStandardError(entryOf("the log file stops here: " + written.error().message +
                                         "; the rest of the log goes to standard error only",
                                     LineBreaks::escape));
    }
}

std::string logFileName(const std::string& folder, int run) {
    return folder + (run == 0 ? "/launcher.log" : "/launcher." + std::to_string(run) + ".log");
}

// The folder, the earlier runs moved on, and this run's file, new and empty.
ErrorOr<OpenFile> openLogFile(const std::string& folder) {
    if (folder.empty())
        return fail("the system names no home folder for it");
    std::error_code error;
    std::filesystem::create_directories(nativeFromUtf8(folder), error);
    if (error)
        return fail("cannot create " + folder + ": " + error.message());
    for (int run = kKeptRuns - 1; run > 0; --run) {
        const std::string from = logFileName(folder, run - 1);
        if (std::filesystem::exists(nativeFromUtf8(from), error))
            TRY(renameFile(from, logFileName(folder, run)));
    }
    return OpenFile::createEmpty(logFileName(folder, 0));
}

} // namespace

void writeToStandardError(std::string_view text) {
    // The log is where failures go; one that cannot be written has nowhere left to go.
    writeAll(STDERR_FILENO, text);
}

void logLine(std::string_view message) {
    writeEntry(message, LineBreaks::escape);
}

void startLogFile() {
    auto opened = openLogFile(logFolder());
    if (!opened) {
        writeToStandardError(entryOf("no log file: " + opened.error().message +
                                         "; the log goes to standard error only",
                                     LineBreaks::escape));
        return;
    }
    LogOutputs& out = outputs();
    std::lock_guard held(out.lock);
    out.file = std::move(*opened);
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
    // An entry half written by another thread is finished, and none starts after; a writer
    // stuck on a standard error that nobody reads does not hold the end up for long.
    outputs().lock.try_lock_for(std::chrono::seconds(2));
    std::_Exit(status);
}

} // namespace korvane
