/*
 * Builds the registry command that limits Wine's relay trace to chosen functions, and parses
 * string arguments out of the trace. The setting has to be in the prefix before the traced program
 * starts.
 */
#include "support/wine_relay.hpp"

#include "support/text.hpp"

namespace korvane::test {

// /f overwrites an existing value without a prompt.
std::vector<std::string> relayIncludeCommand(const std::string& functions) {
    return {
        "reg",     "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/t", "REG_SZ", "/d",
        functions, "/f"};
}

std::optional<std::vector<RelayedText>> relayedTexts(const std::string& errors,
                                                     const std::string& function) {
    // "0024:Call user32.MessageBoxW(00000000,00c94b90 L\"text\",0021fb70 L\"Error\",00000010)"
    const std::string call = ":Call " + function + "(";
    for (const std::string& line : lines(errors)) {
        std::size_t at = line.find(call);
        if (at == std::string::npos)
            continue;
        std::vector<RelayedText> texts;
        // Arguments without L" (handles, numbers) add no entry, so in the sample call "text" is
        // entry 0 and "Error" entry 1.
        for (at = line.find("L\"", at); at != std::string::npos; at = line.find("L\"", at)) {
            RelayedText argument;
            std::size_t i = at + 2;
            for (; i < line.size() && line[i] != '"'; ++i) {
                // A backslash ending the line is kept as text, so ++i below stays inside line.
                if (line[i] != '\\' || i + 1 == line.size()) {
                    argument.text += line[i];
                    continue;
                }
                const char escaped = line[++i];
                switch (escaped) {
                case 'n':
                    argument.text += '\n';
                    break;
                case 'r':
                    argument.text += '\r';
                    break;
                case 't':
                    argument.text += '\t';
                    break;
                case '"':
                case '\\':
                    argument.text += escaped;
                    break;
                default:
                    argument.text += '\\';
                    argument.text += escaped;
                    break;
                }
            }
            // For an unterminated string i equals line.size(), which compare accepts, and cut
            // stays false.
            argument.cut = line.compare(i, 4, "\"...") == 0;
            texts.push_back(std::move(argument));
            // Starting past the closing quote matters for a text ending in L, whose last two
            // characters would match L" again.
            at = i + 1;
        }
        // A call without strings gives an empty vector, not nullopt.
        return texts;
    }
    return std::nullopt;
}

} // namespace korvane::test
