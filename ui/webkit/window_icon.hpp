#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

// The window's icon, as the page gives it in the window-icon attribute of its html element.
namespace korvane::engine {

// Decodes a data URI ("data:image/x-icon;base64,...", or a percent-encoded one) holding
// any image format gdk-pixbuf reads, an .ico among them. Null (and no error raised) for
// anything else: an address the window cannot fetch, or bytes that are no image.
GdkPixbuf* iconFromDataUri(std::string_view uri);

} // namespace korvane::engine
