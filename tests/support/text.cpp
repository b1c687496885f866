/*
 * Splits captured program output into lines, cuts the fixed-width stamp off log lines, and formats
 * UTC times.
 */
#include "support/text.hpp"

#include <ctime>

namespace korvane::test {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(start, end - start));
        // Steps past the line feed, so "a\n\nb" gives "a", "" and "b". After a final line feed
        // start equals the size, so no empty line is added.
        start = end + 1;
    }
    return result;
}

std::vector<std::string> messages(const std::string& log) {
    // "YYYY/MM/DD HH:MM:SS " is 20 characters.
    constexpr std::size_t kStampLength = 20;
    std::vector<std::string> result;
    for (const std::string& line : lines(log))
        result.push_back(line.size() > kStampLength ? line.substr(kStampLength) : line);
    return result;
}

std::string utcText(std::time_t time, const char* format) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[64];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

} // namespace korvane::test
