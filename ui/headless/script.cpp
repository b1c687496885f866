/*
 * Turns the text of a headless script into commands, and a run of whitespace-separated values into
 * typed arguments. parseScript cuts the text into lines, takes the verb off each with firstWord
 * and checks the rest according to that verb; the arguments of a call go on to parseScriptValues,
 * which hands quoted ones to readString. The first error ends the parse and no commands come back.
 * The commands own their strings, so the script text may go away afterwards.
 */
#include "ui/headless/script.hpp"

#include "platform/text.hpp"
#include "ui/engine_api.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace korvane::engine {
namespace {

// Splits off the first word of text; text keeps the rest, trimmed.
std::string_view firstWord(std::string_view& text) {
    std::size_t end = 0;
    while (end < text.size() && !isAsciiSpace(text[end]))
        ++end;
    std::string_view word = text.substr(0, end);
    // With text "call play 1 2" the word is "call" and text becomes "play 1 2", ready for a second
    // firstWord to take the function name. When there is no second word text ends up empty, which
    // parseScript tests for.
    text = trimSpace(text.substr(end));
    return word;
}

// The first byte carries the length in its top bits, each later byte six bits of the code: 0xE9
// gives C3 A9, 0x20AC gives E2 82 AC. The last branch relies on code being at most 0x10FFFF, the
// largest value a joined surrogate pair can give.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::optional<std::uint32_t> hexQuad(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return std::nullopt;
    std::uint32_t code = 0;
    auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, code, 16);
    // from_chars stops quietly at the first character that is no hex digit, so 12G4 reads as 0x12
    // without an error; only the position of end shows that fewer than four digits were there.
    if (error != std::errc() || end != text.data() + at + 4)
        return std::nullopt;
    return code;
}

// A JSON string starting at text[at] (the opening quote); at ends past the closing one.
ErrorOr<std::string> readString(std::string_view text, std::size_t& at) {
    std::string value;
    ++at;
    while (at < text.size()) {
        char c = text[at++];
        if (c == '"')
            return value;
        if (c != '\\') {
            value += c;
            continue;
        }
        // A backslash at the very end has nothing to escape and is reported as an unterminated
        // string.
        if (at >= text.size())
            break;
        char escape = text[at++];
        switch (escape) {
        case '"':
        case '\\':
        case '/':
            value += escape;
            break;
        case 'b':
            value += '\b';
            break;
        case 'f':
            value += '\f';
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'u': {
            std::optional<std::uint32_t> code = hexQuad(text, at);
            if (!code)
                return fail("bad \\u escape");
            at += 4;
            // A high surrogate takes the low one that follows into one code point.
            if (*code >= 0xD800 && *code < 0xDC00 && text.substr(at, 2) == "\\u") {
                // at stands on the second backslash, so the digits start two further on. D83D
                // followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If no low
                // surrogate follows, at stays put and the loop reads that escape by itself.
                std::optional<std::uint32_t> low = hexQuad(text, at + 2);
                if (low && *low >= 0xDC00 && *low < 0xE000) {
                    *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                    at += 6;
                }
            }
            appendUtf8(value, *code);
            break;
        }
        default:
            return fail(std::string("bad escape \\") + escape);
        }
    }
    return fail("unterminated string");
}

// Moves i over sign, digits, fraction and exponent, and accepts the word only if that uses all of
// it. Each digits() call needs at least one digit, so -1.5e3 passes while .5, 5. and 1e do not.
bool isJsonNumber(std::string_view word) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < word.size() && word[i] >= '0' && word[i] <= '9')
            ++i;
        return i > start;
    };
    if (i < word.size() && word[i] == '-')
        ++i;
    if (!digits())
        return false;
    if (i < word.size() && word[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
        ++i;
        if (i < word.size() && (word[i] == '+' || word[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == word.size();
}

} // namespace

// Numbers keep the spelling of the script, so 42 comes back as KV_NUMBER with the text 42; strings
// come back with their escapes resolved. Empty text gives an empty list, which is how a call
// without arguments gets through.
ErrorOr<std::vector<ScriptValue>> parseScriptValues(std::string_view text) {
    std::vector<ScriptValue> values;
    std::size_t at = 0;
    while (true) {
        while (at < text.size() && isAsciiSpace(text[at]))
            ++at;
        if (at >= text.size())
            return values;
        if (text[at] == '"') {
            values.push_back({KV_STRING, TRY(readString(text, at))});
            // readString stops right after the closing quote; without this check "a"1 would pass
            // as two arguments.
            if (at < text.size() && !isAsciiSpace(text[at]))
                return fail("no space after a string argument");
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !isAsciiSpace(text[end]))
            ++end;
        std::string word(text.substr(at, end - at));
        at = end;
        if (word == "true" || word == "false")
            values.push_back({KV_BOOL, word});
        else if (word == "null")
            values.push_back({KV_NULL, word});
        else if (word == "undefined")
            values.push_back({KV_UNDEFINED, ""});
        else if (isJsonNumber(word))
            values.push_back({KV_NUMBER, word});
        else
            return fail("not a JSON value: " + word);
    }
}

ErrorOr<std::vector<ScriptCommand>> parseScript(std::string_view script) {
    std::vector<ScriptCommand> commands;
    int lineNumber = 0;
    while (!script.empty()) {
        std::size_t newline = script.find('\n');
        std::string_view line = script.substr(0, newline);
        // A last line without a newline is still read: substr(0, npos) took all of it, and the
        // empty script then ends the loop.
        script =
            newline == std::string_view::npos ? std::string_view() : script.substr(newline + 1);
        // Counted before blank lines and # lines are skipped, so the number matches the script
        // file.
        ++lineNumber;
        line = trimSpace(line);
        if (line.empty() || line.front() == '#')
            continue;
        auto bad = [&](std::string_view why) {
            return fail("line " + std::to_string(lineNumber) + ": " + std::string(why));
        };
        std::string_view rest = line;
        std::string_view verb = firstWord(rest);
        ScriptCommand command{ScriptCommand::Verb::close, lineNumber};
        if (verb == "wait") {
            command.verb = ScriptCommand::Verb::wait;
            auto [end, error] =
                std::from_chars(rest.data(), rest.data() + rest.size(), command.milliseconds);
            // Comparing end with the end of rest refuses 100ms, from which from_chars would take
            // 100. Zero is accepted, and a number too large for long shows up in error.
            if (rest.empty() || error != std::errc() || end != rest.data() + rest.size() ||
                command.milliseconds < 0)
                return bad("wait takes a number of milliseconds");
        } else if (verb == "waitfor" || verb == "waitfile" || verb == "click") {
            command.verb = verb == "waitfor"    ? ScriptCommand::Verb::waitfor
                           : verb == "waitfile" ? ScriptCommand::Verb::waitfile
                                                : ScriptCommand::Verb::click;
            if (rest.empty())
                return bad(std::string(verb) + " takes a text");
            // All that follows the verb is one text, with inner spaces and any quotes taken
            // literally.
            command.text = rest;
        } else if (verb == "call") {
            command.verb = ScriptCommand::Verb::call;
            std::string_view name = firstWord(rest);
            if (name.empty())
                return bad("call takes a function name");
            command.text = name;
            auto values = parseScriptValues(rest);
            if (!values)
                return bad(values.error().message);
            command.args = std::move(*values);
        } else if (verb == "minimize" || verb == "close") {
            command.verb =
                verb == "minimize" ? ScriptCommand::Verb::minimize : ScriptCommand::Verb::close;
            if (!rest.empty())
                return bad(std::string(verb) + " takes nothing");
        } else {
            return bad("unknown command " + std::string(verb));
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

} // namespace korvane::engine
