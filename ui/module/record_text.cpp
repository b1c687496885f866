/*
 * Renders strings, script values and elements as text, with string values, ids and tags quoted and
 * escaped by jsonString.
 */
#include "ui/module/record_text.hpp"

#include "ui/module/document.hpp"

#include <cstdio>

namespace korvane::engine {

std::string jsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string scriptValueText(const kv_value& value) {
    std::string_view text =
        value.text != nullptr ? std::string_view(value.text, value.length) : std::string_view();
    switch (value.type) {
    case KV_UNDEFINED:
        return "undefined";
    case KV_NULL:
        return "null";
    case KV_STRING:
        return jsonString(text);
    // Other types give their text bare, so a string holding 5 shows quotes and such a value does
    // not.
    default:
        return std::string(text);
    }
}

std::string elementText(const Node& element) {
    std::string text = "id=" + jsonString(Document::id(element));
    // An absent id and an empty one both print as id=""; the tag is added only when the attribute
    // is absent.
    if (Document::attribute(element, "id") == nullptr)
        text += " tag=" + jsonString(element.tag);
    return text;
}

} // namespace korvane::engine
