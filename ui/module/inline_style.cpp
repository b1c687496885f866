/*
 * Turns style attribute text into an ordered list of properties and back, and edits single
 * properties in that list. Parsing cuts the text into declarations and passes each through
 * setStyleProperty, so parsed text and later edits follow the same rules for case, trimming and
 * duplicates.
 */
#include "ui/module/inline_style.hpp"

#include "platform/text.hpp"

#include <algorithm>

namespace korvane::engine {
namespace {

// The declarations of text, each cut at the first ';' outside quotes and brackets.
std::vector<std::string_view> declarations(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    char quote = 0;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote != 0) {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[') {
            ++depth;
        } else if ((c == ')' || c == ']') && depth > 0) {
            // A stray closing bracket leaves depth at 0; below zero, no later ';' would cut.
            --depth;
        } else if (c == ';' && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last declaration needs no ';'. After a trailing one this piece is empty and the parser
    // drops it for want of a colon.
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace

InlineStyle parseInlineStyle(std::string_view text) {
    InlineStyle style;
    for (std::string_view declaration : declarations(text)) {
        std::size_t colon = declaration.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = trimSpace(declaration.substr(0, colon));
        std::string_view value = trimSpace(declaration.substr(colon + 1));
        // Must come before setStyleProperty, where an empty value deletes: "color:red;color:"
        // keeps red.
        if (name.empty() || value.empty())
            continue;
        setStyleProperty(style, toLowerAscii(name), value);
    }
    return style;
}

std::string formatInlineStyle(const InlineStyle& style) {
    std::string text;
    for (const auto& [name, value] : style) {
        if (!text.empty())
            text += "; ";
        text += name;
        text += ": ";
        text += value;
    }
    return text;
}

void setStyleProperty(InlineStyle& style, std::string_view name, std::string_view value) {
    std::string key = toLowerAscii(trimSpace(name));
    auto found = std::find_if(style.begin(), style.end(),
                              [&](const StyleProperty& property) { return property.first == key; });
    value = trimSpace(value);
    if (value.empty()) {
        if (found != style.end())
            style.erase(found);
    } else if (found != style.end()) {
        // Keeps the position: a:1, b:2, then a:3 gives a:3, b:2.
        found->second = value;
    } else {
        style.emplace_back(std::move(key), std::string(value));
    }
}

} // namespace korvane::engine
