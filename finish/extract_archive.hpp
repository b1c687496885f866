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
// Both formats are decoded by RarLab's UnRAR library; names, folders, links, sizes and times
// come from the package's own headers, read by the launcher's own reader, with which the
// decoder's must agree. RAR 4 names stored without Unicode are in the packer's code page:
// GBK (KORVANE_RAR_NAME_CODEPAGE) from Windows, UTF-8 from Unix. Older versions of a RAR 5
// file are left out, as RAR's own extractor does. A RAR 5 file stored as a reference to an
// identical earlier one becomes a copy of that file; a hard link links to it.
//
// Refused, as an error, before anything is written for them: entries that would land
// outside destination (absolute paths, drive letters, ".." elements, writing through a
// symbolic link), links whose target leaves destination, hard links and references to
// anything but a file extracted before them, an entry that would replace the package
// itself, encrypted entries (the package comes without a password) and names that do not
// decode. Owners are not restored; mode bits are, less the umask and without
// set-user-ID, set-group-ID and sticky bits.
//
// Every file's data is checked against the CRC32 or BLAKE2 hash in the package's own
// headers (by the decoder as it decodes, by the writer for a reference's copy): a mismatch
// fails the entry ("CRC mismatch"), after its damaged data has been written. Its data must also be
// exactly the size its header declares: no more is written, and a short file fails. Damaged
// headers, multi-volume archives, a package without entries and a RAR 5 archive without its end
// block (a cut-short download) fail too.
//
// Every failure that lies in the package's own bytes (not a RAR archive, damaged headers,
// a CRC mismatch, sizes that lie, data that cannot be decoded) is of the kind
// ErrorKind::damagedPackage: downloading the package again may mend it. A package that
// cannot be read (an I/O error) and a disk that does not take the files are
// ErrorKind::disk, with the system's errno as code; refused entries (paths and links that
// lead out, encrypted entries) are ErrorKind::refused. None of these is damage.
//
// Runs on a thread of its own, whose working folder (and only its) is destination.
ErrorOr<void> extractArchive(std::string_view archivePath, std::string_view destination);

} // namespace korvane
