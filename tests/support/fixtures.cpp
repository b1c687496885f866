/*
 * Finds the shared test archives beside the source tree and decodes uuencoded text into bytes, one
 * line at a time.
 */
#include "support/fixtures.hpp"

#include <sstream>

namespace korvane::test {

std::optional<std::filesystem::path> sharedFixtures() {
    const std::filesystem::path folder =
        std::filesystem::path(KORVANE_SOURCE_DIR).parent_path() / "shared" / "fixtures";
    if (!std::filesystem::is_directory(folder))
        return std::nullopt;
    return folder;
}

std::string uudecode(const std::string& text) {
    std::istringstream lines(text);
    std::string line, bytes;
    bool inside = false;
    // Maps a character to six bits; the mask makes both the space and the backquote 0.
    const auto value = [](char c) { return static_cast<unsigned>(c - 32) & 63u; };
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!inside) {
            inside = line.starts_with("begin ");
            continue;
        }
        if (line == "end" || line.empty())
            break;
        // The first character gives the line's byte count; four characters carry three.
        const std::size_t count = value(line[0]);
        std::string decoded;
        // For "#0V%T" the count is 3 and the values 16, 54, 5 and 52 join into 24 bits, the bytes
        // of "Cat". Characters missing at the end of a line count as 0, as when trailing spaces
        // were stripped.
        for (std::size_t i = 1; i + 3 < line.size() + 3 && decoded.size() < count; i += 4) {
            unsigned group = 0;
            for (std::size_t k = 0; k < 4; ++k)
                group = group << 6 | (i + k < line.size() ? value(line[i + k]) : 0);
            decoded.push_back(static_cast<char>(group >> 16));
            decoded.push_back(static_cast<char>(group >> 8));
            decoded.push_back(static_cast<char>(group));
        }
        // Groups always add three bytes, so a count of 1 drops the last two.
        decoded.resize(count);
        bytes += decoded;
    }
    return bytes;
}

} // namespace korvane::test
