#pragma once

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
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view text, std::string_view prefix);

} // namespace korvane
