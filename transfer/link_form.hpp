#pragma once

#include <string>
#include <string_view>

// Download pages are written by hand: a link may carry a blank or Chinese text in its path
// or query, which a browser takes in its stride but an HTTP request may not carry as such.
namespace korvane {

// The link as a browser requests it (the WHATWG URL rules): blanks and control characters
// at either end go, tabs and line breaks anywhere go, and in the path, query and fragment
// every byte outside printable ASCII, and the few printable ones those rules escape (a
// blank, ", <, >, and ` { } in the path or ' in the query), becomes a percent escape of
// its UTF-8 byte. Escapes already there, the scheme and the host stay as they are; "#"
// keeps its place, so a name followed by a fragment still reads as that name with it.
std::string browserFormOf(std::string_view href);

} // namespace korvane
