#pragma once

#include <ctime>
#include <string>
#include <vector>

// Reading what programs print: lines, and the launcher's log entries.
namespace korvane::test {

// The time stamp in front of every log entry, as a regular expression.
inline const std::string kLogStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// The lines of text, without their line feeds; a last line without one counts too.
std::vector<std::string> lines(const std::string& text);

// The messages of a log, one an entry line, without their time stamps.
std::vector<std::string> messages(const std::string& log);

// A UTC time in strftime's format.
std::string utcText(std::time_t time, const char* format);

} // namespace korvane::test
