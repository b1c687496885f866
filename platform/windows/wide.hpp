#pragma once

#include "platform/error.hpp"

#include <string>
#include <string_view>
#include <vector>

// The launcher's texts are UTF-8; Windows takes names in UTF-16 through its wide-character
// calls, which alone reach every name (the narrow ones go through the player's code page,
// where a Chinese folder name may not exist).
namespace korvane::windows {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's own words for a Windows error code, without the trailing line break.
std::string errorText(unsigned long code);

// "OPERATION SUBJECT: <the system's words for code>".
std::unexpected<Error> failWindows(std::string_view operation, std::string_view subject,
                                   unsigned long code);

// A command line that hands each argument to a program unchanged, quoted by the rules the
// C runtime uses to split it again.
std::wstring commandLine(const std::string& program, const std::vector<std::string>& args);

} // namespace korvane::windows
