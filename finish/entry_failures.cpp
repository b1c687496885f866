/*
 * Builds the error values the extraction returns, each with a readable message and a kind callers
 * can branch on. Failures tied to a named entry pass through failureOf, so they share one wording
 * and differ in kind. Failures to read a header or the package itself build their Error directly,
 * since they word it differently and carry a code.
 */
#include "finish/entry_failures.hpp"

#include <archive.h>

#include <cerrno>
#include <cstring>

namespace korvane::extract {
namespace {

std::unexpected<Error> failureOf(std::string_view archivePath, std::string_view name,
                                 std::string_view why, ErrorKind kind) {
    return fail("cannot extract \"" + std::string(name) + "\" from " + std::string(archivePath) +
                    ": " + std::string(why),
                kind);
}

// EDQUOT is tested only where the platform defines it, so the check still compiles elsewhere.
bool isDiskFull(int code) {
#ifdef EDQUOT
    if (code == EDQUOT) // the user's share of the disk, full all the same
        return true;
#endif
    return code == ENOSPC;
}

} // namespace

std::unexpected<Error> entryFailure(std::string_view archivePath, std::string_view name,
                                    std::string_view why) {
    return failureOf(archivePath, name, why, ErrorKind::none);
}

std::unexpected<Error> damagedEntry(std::string_view archivePath, std::string_view name,
                                    std::string_view why) {
    return failureOf(archivePath, name, why, ErrorKind::damagedPackage);
}

std::unexpected<Error> refusedEntry(std::string_view archivePath, std::string_view name,
                                    std::string_view why) {
    return failureOf(archivePath, name, why, ErrorKind::refused);
}

std::unexpected<Error> readFailure(std::string_view archivePath, std::string_view lastName,
                                   const Error& cause) {
    // An empty lastName means no entry was read yet, giving "at the start". The cause's code
    // passes through unchanged. A cause of kind disk stays disk, while one of kind none becomes
    // damagedPackage.
    return std::unexpected<Error>(
        Error{"cannot read the entry " +
                  (lastName.empty() ? std::string("at the start")
                                    : "after \"" + std::string(lastName) + "\"") +
                  " in " + std::string(archivePath) + ": " + cause.message,
              cause.code, cause.kind != ErrorKind::none ? cause.kind : ErrorKind::damagedPackage});
}

std::unexpected<Error> diskFailure(std::string_view archivePath, std::string_view destination,
                                   std::string_view name, std::string_view what, int code) {
    // Without a positive errno there is nothing for strerror to explain, so the message ends with
    // what.
    if (code <= 0)
        return entryFailure(archivePath, name, what);
    // Any other code is the disk's fault too (EIO), not the package's.
    const std::string why = isDiskFull(code)
                                ? "the disk of the install folder " + std::string(destination) +
                                      " is full (" + std::strerror(code) + ")"
                                : std::string(what) + " (" + std::strerror(code) + ")";
    std::unexpected<Error> failure = failureOf(archivePath, name, why, ErrorKind::disk);
    // failureOf takes no code, so it is added here, letting callers read the errno without parsing
    // the message.
    failure.error().code = code;
    return failure;
}

std::unexpected<Error> packageReadFailure(std::string_view archivePath, int code) {
    return std::unexpected<Error>(
        Error{"cannot read the package " + std::string(archivePath) + ": " + std::strerror(code),
              code, ErrorKind::disk});
}

std::string libarchiveMessage(archive* a) {
    const char* message = archive_error_string(a);
    if (message != nullptr && *message != '\0')
        return message;
    // libarchive uses a negative number for errors that have no errno, so only a positive code
    // goes to strerror. The result is a copy and outlives the archive handle.
    const int code = archive_errno(a);
    return code > 0 ? std::strerror(code) : "libarchive gave no reason";
}

} // namespace korvane::extract
