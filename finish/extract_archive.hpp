#pragma once

#include "platform/error.hpp"

#include <string_view>

namespace korvane {

// Unpacks the RAR package (RAR 5 or 1.5-4, paths in the launcher's Windows form) into
// destination, which must already exist: the package itself lies in it. Every entry lands
// at its stored path directly below destination; existing files are replaced. The first
// entry that can't be written ends the extraction with an error naming it and saying why
// (libarchive's own message where it found the problem); entries written before it stay.
//
// Refused, as an error, before anything is written for them: entries that would land
// outside destination (absolute paths, drive letters, ".." elements, writing through a
// symbolic link), links whose target leaves destination, encrypted entries (the package
// comes without a password), and what libarchive won't read (solid RAR 4 archives). Owners
// are not restored; mode bits are, less the umask and without set-user-ID, set-group-ID
// and sticky bits.
//
// Every file's data is checked against the CRC32 in the package's own headers, which
// libarchive 3.6 does not do for stored entries: a mismatch fails the entry ("CRC
// mismatch"), after its damaged data has been written. Damaged headers, multi-volume
// archives and a RAR 5 archive without its end block (a cut-short download) fail too.
//
// Runs on a thread of its own, whose working folder (and only its) is destination.
ErrorOr<void> extractArchive(std::string_view archivePath, std::string_view destination);

} // namespace korvane
