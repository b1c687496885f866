#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The bridge's messages as an engine hands them over in JSON (WebView2's
// WebMessageAsJson): plain objects of strings, numbers, arrays and objects. Only what the
// bridge sends is read; anything else is not a message of the bridge's.
namespace korvane::engine {

struct JsonValue {
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string text; // a string's UTF-8 text
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue, std::less<>> members;

    // The member name's string, or empty when it is missing or not a string.
    std::string memberText(std::string_view name) const;
    const JsonValue* member(std::string_view name) const;
};

// The whole text as one JSON value, or nullopt when it is not valid JSON (or nested deeper
// than any message of the bridge's).
std::optional<JsonValue> parseJson(std::string_view text);

// A JSON string whose opening quote is text[at]: its text in UTF-8 (a lone surrogate as
// U+FFFD), with at moved past the closing quote; nullopt when it is not one.
std::optional<std::string> readJsonString(std::string_view text, std::size_t& at);

// An element path (non-negative whole numbers), or nullopt for anything else.
std::optional<std::vector<std::size_t>> pathFromJson(const JsonValue* value);

} // namespace korvane::engine
