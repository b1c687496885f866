#include "finish/entry_failures.hpp"

#include "finish/extract_archive.hpp"

#include <archive.h>

#include <cstring>

namespace korvane::extract {

std::unexpected<Error> entryFailure(std::string_view archivePath, std::string_view name,
                                    std::string_view why) {
    return fail("cannot extract \"" + std::string(name) + "\" from " + std::string(archivePath) +
                ": " + std::string(why));
}

std::unexpected<Error> damagedEntry(std::string_view archivePath, std::string_view name,
                                    std::string_view why) {
    std::unexpected<Error> failure = entryFailure(archivePath, name, why);
    failure.error().code = kDamagedPackage;
    return failure;
}

std::unexpected<Error> readFailure(std::string_view archivePath, std::string_view lastName,
                                   std::string_view why) {
    return std::unexpected<Error>(
        Error{"cannot read the entry " +
                  (lastName.empty() ? std::string("at the start")
                                    : "after \"" + std::string(lastName) + "\"") +
                  " in " + std::string(archivePath) + ": " + std::string(why),
              kDamagedPackage});
}

std::string libarchiveMessage(archive* a) {
    const char* message = archive_error_string(a);
    if (message != nullptr && *message != '\0')
        return message;
    const int code = archive_errno(a);
    return code > 0 ? std::strerror(code) : "libarchive gave no reason";
}

} // namespace korvane::extract
