/*
 * Turns a data URI into a pixbuf in one pass: split at the first comma, decode the payload as the
 * header says, then let a gdk-pixbuf loader parse the bytes. A failure at any step gives null, and
 * a non-null result carries a reference the caller must release.
 */
#include "ui/webkit/window_icon.hpp"

#include <glib.h>

#include <string>

namespace korvane::engine {

GdkPixbuf* iconFromDataUri(std::string_view uri) {
    constexpr std::string_view scheme = "data:";
    if (uri.size() < scheme.size() ||
        g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) != 0)
        return nullptr;
    std::size_t comma = uri.find(',');
    if (comma == std::string_view::npos)
        return nullptr;
    std::string header(uri.substr(scheme.size(), comma - scheme.size()));
    std::string payload(uri.substr(comma + 1));
    // Only the header's last 7 characters count: "image/png;base64" matches, in any letter case,
    // while "image/png" means percent-encoding.
    bool base64 = header.size() >= 7 &&
                  g_ascii_strcasecmp(header.c_str() + header.size() - 7, ";base64") == 0;

    guchar* bytes = nullptr;
    gsize length = 0;
    if (base64) {
        // Markup may wrap a long attribute; base64 has no spaces of its own.
        std::erase_if(payload, [](char c) { return g_ascii_isspace(c); });
        bytes = g_base64_decode(payload.c_str(), &length);
    } else {
        char* text = g_uri_unescape_string(payload.c_str(), nullptr);
        if (text != nullptr) {
            // Measuring to the terminator loses nothing, as GLib returns null for an escaped zero
            // byte (%00).
            length = std::char_traits<char>::length(text);
            bytes = reinterpret_cast<guchar*>(text);
        }
    }
    if (bytes == nullptr || length == 0) {
        g_free(bytes);
        return nullptr;
    }

    // The loader finds the format from the bytes; an .ico gives its largest picture.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, bytes, length, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        // The loader owns this pixbuf, so without a reference of our own it would die with the
        // unref below.
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon != nullptr)
            g_object_ref(icon);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    g_free(bytes);
    return icon;
}

} // namespace korvane::engine
