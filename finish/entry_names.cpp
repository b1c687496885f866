/*
 * Reads and sets an entry's names as UTF-8, hiding which libarchive call each platform needs. On
 * Windows that is the _utf8 variant; elsewhere the plain call works in the thread's locale, which
 * a live Utf8Names switches to UTF-8.
 */
#include "finish/entry_names.hpp"

#include "platform/paths.hpp"

#include <archive_entry.h>

namespace korvane::extract {

#ifdef _WIN32
// Pastes the suffix onto the function's name: archive_entry_pathname becomes
// archive_entry_pathname_utf8.
#define KORVANE_UTF8_CALL(call) call##_utf8
#else
#define KORVANE_UTF8_CALL(call) call
#endif
const char* entryPathname(archive_entry* entry) {
    return KORVANE_UTF8_CALL(archive_entry_pathname)(entry);
}
const char* entrySymlink(archive_entry* entry) {
    return KORVANE_UTF8_CALL(archive_entry_symlink)(entry);
}
const char* entryHardlink(archive_entry* entry) {
    return KORVANE_UTF8_CALL(archive_entry_hardlink)(entry);
}
void setEntryPathname(archive_entry* entry, const char* name) {
    KORVANE_UTF8_CALL(archive_entry_set_pathname)(entry, name);
}
void setEntrySymlink(archive_entry* entry, const char* target) {
    KORVANE_UTF8_CALL(archive_entry_set_symlink)(entry, target);
}
void setEntryHardlink(archive_entry* entry, const char* target) {
    KORVANE_UTF8_CALL(archive_entry_set_hardlink)(entry, target);
}
#undef KORVANE_UTF8_CALL

#ifdef _WIN32
void widenEntryNames(archive_entry* entry) {
    // A name the entry lacks comes back null and is skipped. The copy calls matter, because the
    // widened string is a temporary that dies with the statement.
    if (const char* name = archive_entry_pathname_utf8(entry))
        archive_entry_copy_pathname_w(entry, nativeFromUtf8(name).c_str());
    if (const char* target = archive_entry_symlink_utf8(entry))
        archive_entry_copy_symlink_w(entry, nativeFromUtf8(target).c_str());
    if (const char* target = archive_entry_hardlink_utf8(entry))
        archive_entry_copy_hardlink_w(entry, nativeFromUtf8(target).c_str());
}
#else
// The extraction's UTF-8 locale (Utf8Names) gives libarchive the names as they are.
void widenEntryNames(archive_entry*) {}

Utf8Names::Utf8Names() {
    // Created once and shared by every Utf8Names, so it is never freed. If creation fails,
    // previous_ stays empty and both constructor and destructor leave the thread's locale alone.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 != locale_t{})
        previous_ = ::uselocale(utf8);
}

Utf8Names::~Utf8Names() {
    // uselocale acts on the calling thread, so destroy the object on the thread that made it, in
    // reverse order when nested.
    if (previous_ != locale_t{})
        ::uselocale(previous_);
}
#endif

} // namespace korvane::extract
