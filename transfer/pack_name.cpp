#include "transfer/pack_name.hpp"

#include "platform/log.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace korvane {
namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isControl(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// Every "%" must start a two-digit hex escape, wherever it stands.
bool escapesAreWellFormed(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 ||
            hexDigitValue(text[i + 2]) < 0)
            return false;
        i += 2;
    }
    return true;
}

// Assumes escapesAreWellFormed(text).
std::string decodeEscapes(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            decoded.push_back(
                static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

// The scheme's length when text starts with "scheme:", otherwise nothing.
std::optional<std::size_t> schemeLength(std::string_view text) {
    if (text.empty() || !isAsciiLetter(text[0]))
        return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':')
            return i;
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return std::nullopt;
}

// A port, when present, is digits only; an empty one after ":" is allowed.
bool isOptionalPort(std::string_view colonPort) {
    if (colonPort.empty())
        return true;
    if (colonPort[0] != ':')
        return false;
    return std::all_of(colonPort.begin() + 1, colonPort.end(), isAsciiDigit);
}

bool isValidAuthority(std::string_view authority) {
    if (authority.find(' ') != std::string_view::npos)
        return false;
    std::size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (host.starts_with('[')) {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        return isOptionalPort(host.substr(close + 1));
    }
    std::size_t colon = host.rfind(':');
    return colon == std::string_view::npos || isOptionalPort(host.substr(colon));
}

// The still-escaped path of a request target, or nothing when the target is not one.
std::optional<std::string_view> rawRequestPath(std::string_view target) {
    std::string_view rest = target;
    std::optional<std::size_t> scheme = schemeLength(target);
    if (scheme)
        rest.remove_prefix(*scheme + 1);
    // The query is not part of the path; a "#" is not special in a request target.
    rest = rest.substr(0, rest.find('?'));
    if (!scheme)
        return rest.starts_with('/') ? std::optional(rest) : std::nullopt;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        if (!isValidAuthority(rest.substr(0, slash)))
            return std::nullopt;
        return slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // "scheme:opaque" names no path at all.
    return rest.starts_with('/') ? rest : std::string_view();
}

// The last element of a path, as the file it names would be called: trailing "/" do
// not count, an empty path is "." and a path of slashes only is "/".
std::string lastPathElement(std::string_view path) {
    if (path.empty())
        return ".";
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos)
        return "/";
    path = path.substr(0, end + 1);
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> packNameOf(std::string_view url) {
    if (std::any_of(url.begin(), url.end(), isControl) || !escapesAreWellFormed(url))
        return std::nullopt;
    std::optional<std::string_view> rawPath = rawRequestPath(url);
    if (!rawPath)
        return std::nullopt;
    // Decoding comes before the split, so an escaped "/" separates elements too.
    std::string name = lastPathElement(decodeEscapes(*rawPath));
    if (!isValidPackName(name))
        return std::nullopt;
    return name;
}

} // namespace

bool isValidPackName(std::string_view name) {
    if (name.empty() || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == '.' || c == '_' || c == '-';
    });
}

std::string getUrlPackName(std::string_view url) {
    std::optional<std::string> name = packNameOf(url);
    if (!name) {
        logLine("网址错误");
        return {};
    }
    return std::move(*name);
}

} // namespace korvane
