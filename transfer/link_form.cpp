#include "transfer/link_form.hpp"

#include <algorithm>
#include <iterator>

namespace korvane {
namespace {

enum class Part { path, query, fragment };

bool isC0ControlOrSpace(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

bool mustEscape(char c, Part part) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e)
        return true;
    switch (c) {
    case ' ':
    case '"':
    case '<':
    case '>':
        return true;
    case '`':
        return part != Part::query;
    case '{':
    case '}':
        return part == Part::path;
    case '\'':
        return part == Part::query;
    default:
        return false;
    }
}

void appendEscaped(std::string& out, char c) {
    constexpr char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xf]);
}

// Where the path begins: after "scheme://authority", or at once for any other form.
std::size_t pathStart(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        text.substr(0, colon).find_first_of("/?#") != std::string_view::npos)
        return 0;
    if (text.substr(colon + 1, 2) != "//")
        return colon + 1;
    const std::size_t authorityEnd = text.find_first_of("/?#", colon + 3);
    return authorityEnd == std::string_view::npos ? text.size() : authorityEnd;
}

} // namespace

std::string browserFormOf(std::string_view href) {
    const auto first = std::find_if_not(href.begin(), href.end(), isC0ControlOrSpace);
    const auto last = std::find_if_not(href.rbegin(), href.rend(), isC0ControlOrSpace).base();
    std::string text;
    if (first < last)
        std::copy_if(first, last, std::back_inserter(text),
                     [](char c) { return c != '\t' && c != '\n' && c != '\r'; });

    const std::size_t start = pathStart(text);
    std::string form = text.substr(0, start);
    Part part = Part::path;
    for (char c : std::string_view(text).substr(start)) {
        if (c == '?' && part == Part::path)
            part = Part::query;
        else if (c == '#' && part != Part::fragment)
            part = Part::fragment;
        if (mustEscape(c, part))
            appendEscaped(form, c);
        else
            form.push_back(c);
    }
    return form;
}

} // namespace korvane
