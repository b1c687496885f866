#pragma once

#include <windows.h>

#include <string_view>

// The window's icon from the page's window-icon: an icon file, as a data: URI.
namespace korvane::engine {

// The icon file's largest picture (owned by the caller), or null when bytes are not an
// icon file Windows can read.
HICON iconFromIconFile(std::string_view bytes);

} // namespace korvane::engine
