#include "ui/headless/script.hpp"

#include "platform/text.hpp"
#include "ui/engine_api.h"
#include "ui/module/web_message.hpp"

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

// A JSON string starting at text[at] (the opening quote); at ends past the closing one.
ErrorOr<std::string> readString(std::string_view text, std::size_t& at) {
    if (std::optional<std::string> value = readJsonString(text, at))
        return *value;
    return fail("bad string argument");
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
