#pragma once

// An entry's names as libarchive holds them, in UTF-8 on every platform. libarchive gives
// and takes names in the locale's charset: on POSIX the extraction runs in a UTF-8 locale
// (Utf8Names), where names pass as they are (even bytes that are not UTF-8); Windows has
// no such locale and keeps the names in UTF-16, which its UTF-8 calls reach.

#ifndef _WIN32
#include <locale.h>
#endif

struct archive_entry;

namespace korvane::extract {

const char* entryPathname(archive_entry* entry);
const char* entrySymlink(archive_entry* entry);
const char* entryHardlink(archive_entry* entry);
void setEntryPathname(archive_entry* entry, const char* name);
void setEntrySymlink(archive_entry* entry, const char* target);
void setEntryHardlink(archive_entry* entry, const char* target);

// libarchive's Windows disk writer takes an entry's wide names, which it would make from
// the UTF-8 ones through the code page, where a Chinese name may not exist: they are
// widened from UTF-8 directly. Elsewhere the names stay as they are.
void widenEntryNames(archive_entry* entry);

// RAR keeps names in Unicode. libarchive turns them into the thread's locale charset, and
// in the "C" locale a program starts in, any non-ASCII name fails to convert. Names on
// disk are UTF-8 (as Wine reads them), so the thread that holds one of these reads in
// UTF-8 until it is gone. On Windows libarchive keeps RAR's Unicode names as wide text and
// writes them through the wide calls itself; the locale plays no part.
class Utf8Names {
  public:
#ifdef _WIN32
    Utf8Names() {}
#else
    Utf8Names();
    ~Utf8Names();
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

  private:
    locale_t previous_{};
#endif
};

} // namespace korvane::extract
