#pragma once

// The words of every failure of the extraction, naming the entry (or the one read last)
// and the package, and the kind of each: what lies in the package's own bytes is
// ErrorKind::damagedPackage (downloading the package again may mend it); a disk that did
// not give or take the bytes is ErrorKind::disk, and the package stays as it is.

#include "platform/error.hpp"

#include <string>
#include <string_view>

struct archive;

namespace korvane::extract {

// A failure of the entry of no kind of its own (a folder that cannot be made).
std::unexpected<Error> entryFailure(std::string_view archivePath, std::string_view name,
                                    std::string_view why);
// The entry's data or header do not hold together.
std::unexpected<Error> damagedEntry(std::string_view archivePath, std::string_view name,
                                    std::string_view why);
// The launcher does not write the entry (it leads out of the destination, it is encrypted).
std::unexpected<Error> refusedEntry(std::string_view archivePath, std::string_view name,
                                    std::string_view why);
// The next entry's header cannot be read, for cause: of cause's kind when it has one, a
// damaged package when it has none (the headers do not hold together).
std::unexpected<Error> readFailure(std::string_view archivePath, std::string_view lastName,
                                   const Error& cause);
// The disk refused to make or take an entry with the errno code: a full disk in words
// naming the install folder (destination), what otherwise, with the system's words; both
// ErrorKind::disk. Without a code (0 or below) what alone, of no kind of its own.
std::unexpected<Error> diskFailure(std::string_view archivePath, std::string_view destination,
                                   std::string_view name, std::string_view what, int code);
// Reading the package itself failed with the errno code: a disk fault, not damage.
std::unexpected<Error> packageReadFailure(std::string_view archivePath, int code);

// libarchive's own words, or the system's when it has none; never a bare "unknown error".
std::string libarchiveMessage(archive* a);

} // namespace korvane::extract
