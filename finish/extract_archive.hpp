#pragma once

#include "platform/error.hpp"

#include <string_view>

namespace korvane {

// Unpacks the RAR package (RAR 5 or 1.5-4, paths in the launcher's Windows form) into
// destination, which must already exist: the package itself lies in it. Every entry lands
// at its stored path directly below destination; existing files are replaced. The first
// entry that can't be written ends the extraction with an error naming it and carrying
// libarchive's own message; entries written before it stay.
//
// Refused, as an error, before anything is written for them: entries that would land
// outside destination (absolute paths, drive letters, ".." elements, writing through a
// symbolic link), links whose target leaves destination, and what libarchive won't read
// (encrypted RAR 4 entries, solid RAR 4 archives). Owners are not restored; mode bits
// are, less the umask and without set-user-ID, set-group-ID and sticky bits.
//
// libarchive 3.6 does not check the data CRC of stored (uncompressed) entries and does
// not know RAR 5 encryption records: such a stored entry, damaged or encrypted, is
// written as it is. Packed RAR 5 entries do have their CRC checked.
//
// Runs on a thread of its own, whose working folder (and only its) is destination.
ErrorOr<void> extractArchive(std::string_view archivePath, std::string_view destination);

} // namespace korvane
