#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers the layers share. ASCII only: the launcher compares header names,
// schemes, tags and attribute names, never the player's language.
namespace korvane {

// HTML's and CSS's white space (space, tab, line feed, form feed, carriage return) and the
// vertical tab.
bool isAsciiSpace(char c);
std::string_view trimSpace(std::string_view text);

std::string toLowerAscii(std::string_view text);

// The value of a hexadecimal digit (either case), or -1 for any other character.
int hexDigitValue(char c);

// A count written in decimal digits alone (no sign, no blanks), as headers and the
// launcher's own records write them; nullopt for anything else or a value past 64 bits.
std::optional<std::int64_t> parseCount(std::string_view text);
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// Text from outside (an address, an entry name, a server's or a library's message) made
// safe to log: control characters become escapes ("\\n", "\\t", "\\x1b", "\\u0085" for C1
// controls) and bytes that are not UTF-8 become "\\xNN", so that no name can end a log
// line or forge the next one. Valid UTF-8 stays as it is. With keepLineBreaks, line feeds,
// carriage returns and tabs stay (a program's captured output, logged as one entry).
enum class LineBreaks { escape, keep };
std::string escapeControls(std::string_view text, LineBreaks lineBreaks = LineBreaks::escape);

} // namespace korvane
