#include "finish/entry_rules.hpp"

#include <algorithm>
#include <vector>

namespace korvane::extract {
namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Both separators count: a package made on Windows may use either, and a name that only
// looks like ".." to Windows must not reach Wine either.
std::vector<std::string_view> elementsOf(std::string_view path) {
    std::vector<std::string_view> elements;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (i > start)
                elements.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return elements;
}

bool isRooted(std::string_view path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
           (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':');
}

} // namespace

std::optional<std::string> pathProblem(std::string_view stored) {
    if (elementsOf(stored).empty())
        return "it has an empty name";
    if (isRooted(stored))
        return "its path is absolute";
    for (std::string_view element : elementsOf(stored))
        if (element == "..")
            return "its path leads out of the destination (\"..\")";
    return std::nullopt;
}

// Since every link obeys the rule, no chain of links can lead out either, whatever order
// they arrive in.
std::optional<std::string> symlinkProblem(std::string_view linkPath, std::string_view target) {
    if (target.empty())
        return "the target is empty";
    if (isRooted(target))
        return "the target is absolute";
    if (elementsOf(linkPath).empty())
        return "the link has an empty name";
    std::size_t depth = elementsOf(linkPath).size() - 1; // the folders the link lies in
    bool climbing = true;
    for (std::string_view element : elementsOf(target)) {
        if (element == ".") {
            continue;
        } else if (element != "..") {
            climbing = false;
        } else if (!climbing) {
            return "the target climbs back up after descending (\"..\")";
        } else if (depth-- == 0) {
            return "the target leads out of the destination";
        }
    }
    return std::nullopt;
}

// Either side may turn backslash separators into '/', or keep a folder's trailing
// separator; apart from that the names are the same bytes.
bool sameEntryName(std::string_view listed, std::string_view read) {
    auto trimmed = [](std::string_view name) {
        while (!name.empty() && (name.back() == '/' || name.back() == '\\'))
            name.remove_suffix(1);
        return name;
    };
    listed = trimmed(listed);
    read = trimmed(read);
    auto separator = [](char c) { return c == '\\' ? '/' : c; };
    return listed.size() == read.size() &&
           std::equal(listed.begin(), listed.end(), read.begin(),
                      [&](char a, char b) { return separator(a) == separator(b); });
}

} // namespace korvane::extract
