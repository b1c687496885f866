#include "finish/entry_failures.hpp"

#include <archive.h>

#include <cstring>

namespace korvane::extract {
namespace {

std::unexpected<Error> failureOf(std::string_view archivePath, std::string_view name,
                                 std::string_view why, ErrorKind kind) {
    return fail("cannot extract \"" + std::string(name) + "\" from " + std::string(archivePath) +
                    ": " + std::string(why),
                kind);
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
    return std::unexpected<Error>(
        Error{"cannot read the entry " +
                  (lastName.empty() ? std::string("at the start")
                                    : "after \"" + std::string(lastName) + "\"") +
                  " in " + std::string(archivePath) + ": " + cause.message,
              cause.code, cause.kind != ErrorKind::none ? cause.kind : ErrorKind::damagedPackage});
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
    const int code = archive_errno(a);
    return code > 0 ? std::strerror(code) : "libarchive gave no reason";
}

} // namespace korvane::extract
